// What a screen reader finds in a memo: a read-only multi-line edit box (as QPlainTextEdit
// shows itself) with the text interface. Every answer reads only the range asked for from the
// memo's store, so a log of gigabytes answers as fast as a short one. Offsets count the text
// as lines joined by one break each. Qt counts them in int: a text longer than that is offered
// as a window of it around the caret, which moves with the caret; each move is told as the
// change of text it is, so that a reader reaches every line of a log of any size.
#pragma once

#include "line_layout.h"

#include <QAccessibleWidget>
#include <cstdint>

class MemoView;

class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit MemoAccessible(MemoView* view);
    // Makes every MemoView answer with one of these.
    static void Install();
    // Texts up to `whole` characters are offered whole; longer ones as a window of `window`
    // characters. Tests shrink both to reach the window with a small log; 0, 0 restores them.
    static void SetWindowSizes(std::int64_t whole, std::int64_t window);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Where the offered text begins in the whole text, and how long it is.
    std::int64_t Base() const { return base_; }
    std::int64_t Span() const;

  private:
    friend void TellCleared(MemoView*, bool);
    friend void TellTextChanged(MemoView*);
    friend void TellCaret(MemoView*, bool, bool);

    MemoView* View() const;
    std::int64_t Total() const;
    // Offsets of the offered text to offsets of the whole text, and back (clamped to it).
    std::int64_t Whole(int offset) const { return base_ + offset; }
    int Offered(std::int64_t offset) const;
    TextPosition PositionOf(int offset) const;
    // Moves the window to have the caret in its middle when the caret nears its edge.
    void FollowCaret();
    // A change of the offered text from what a reader was last told, told as it happened.
    void TellChange(std::int64_t oldBase, std::int64_t oldSpan);
    // The start of the whole text's range, as much as an event carries.
    QString TextAt(std::int64_t from, std::int64_t length) const;

    std::int64_t base_ = 0;
    std::int64_t told_ = 0; // the length of the offered text as a reader was last told it
};

// What a screen reader is told as a memo changes, as it happens. The view calls these; they do
// nothing while no screen reader is attached.
// The memo was emptied: the deletion of what was offered, the caret at 0, no selection.
void TellCleared(MemoView* view, bool hadSelection);
// Lines were added at the end: one insertion, its true offset and length.
void TellTextChanged(MemoView* view);
// The caret or the selection changed.
void TellCaret(MemoView* view, bool caretMoved, bool selectionChanged);
