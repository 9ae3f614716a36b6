// What a screen reader finds in a memo: a read-only multi-line edit box (as QPlainTextEdit
// shows itself) with the text interface. Every answer reads only the range asked for from the
// memo's store, so a log of gigabytes answers as fast as a short one. Offsets count the text
// as lines joined by one break each. A short text is offered whole; a longer one as a window
// of it around the caret (memo/offered_text.h), which moves with the caret; each move is told
// as the change of text it is, so that a reader reaches every line of a log of any size, and
// every change costs what the reader can read, not what the log holds.
#pragma once

#include "line_layout.h"

#include <QAccessibleWidget>
#include <QString>
#include <cstdint>

class MemoView;
class OfferedText;

class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit MemoAccessible(MemoView* view);
    // Makes every MemoView answer with one of these.
    static void Install();
    // Texts up to `whole` bytes are offered whole; longer ones as a window of `window`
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

  private:
    friend void TellAdded(MemoView*, std::int64_t);
    friend void TellClearing(MemoView*, std::int64_t);
    friend void TellCleared(MemoView*, bool);
    friend void TellCaret(MemoView*, bool, bool);

    MemoView* View() const;
    OfferedText& Offered() const;
    TextPosition PositionOf(int offset) const;
    int OffsetOf(TextPosition p) const;
    // Brings the offered text to the caret; true when it moved. A caret the reader placed
    // itself, and that stayed there, moves it only when it lies outside.
    bool Follow();
    // Follow, with a move told as the deletion of what the reader held ([0, known) of the
    // offered text), with its text, and the insertion of all that is offered now.
    bool FollowAndTell(std::int64_t known);
    QString TextOf(TextPosition from, std::int64_t length) const;

    TextPosition pinned_{-1, -1}; // where the reader last put the caret
    // A Clear under way: what a reader held, read before the lines went.
    QString clearedText_;
};

// What a screen reader is told as a memo changes, as it happens. The view calls these; they do
// nothing while no screen reader is attached. Offsets and lengths are counted from the memo's
// lines, never from a count kept since, and every change carries its true text.
// Lines from `first` on were added: one insertion at the end of what the reader holds, as far
// as the offered text reaches.
void TellAdded(MemoView* view, std::int64_t first);
// The memo is about to be emptied, the reader having been told of its first `known` lines:
// what the reader holds is read while it is still there.
void TellClearing(MemoView* view, std::int64_t known);
// The memo was emptied: the deletion of what the reader held, the caret at 0, no selection.
void TellCleared(MemoView* view, bool hadSelection);
// The caret or the selection changed.
void TellCaret(MemoView* view, bool caretMoved, bool selectionChanged);
