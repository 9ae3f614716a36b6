// What a screen reader finds in a memo: a read-only multi-line edit box (as QPlainTextEdit
// shows itself) with the text interface. Every answer reads only the range asked for from the
// memo's store, so a log of gigabytes answers as fast as a short one. Offsets count the text
// as lines joined by one break each (see LineStartOffset); Qt counts them in int, so text
// past 2^31 characters is out of a screen reader's reach.
#pragma once

#include <QAccessibleWidget>

class MemoView;

class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit MemoAccessible(MemoView* view);
    // Makes every MemoView answer with one of these.
    static void Install();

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
    MemoView* View() const;
};
