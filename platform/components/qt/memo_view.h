// The view of a memo: draws only the lines in sight, straight from the memo's lines, which
// are read from the store a range at a time and converted to Unicode as they are drawn. It
// behaves as a read-only edit box: a caret while it has focus, selection with the mouse and
// the keyboard, copying; typing changes nothing. Lines, columns and pixels are 64-bit: the
// scroll bars' int ranges are scaled onto them.
#pragma once

#include "line_layout.h"
#include "scroll_scale.h"
#include "widest_line.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStrings;

class MemoView : public QAbstractScrollArea {
  public:
    // A place in the text: a line and a character (UTF-16 unit) within its Unicode form.
    using Position = TextPosition;

    MemoView(const TStrings* lines, QWidget* parent);
    ~MemoView() override;

    // Called by the memo as its lines change.
    void LinesAdded(std::int64_t first, std::int64_t count);
    void LinesCleared();
    // Brings the scroll bars up to date now rather than when the loop next runs; with `all`,
    // measures every line first, however long that takes.
    void SyncScrollBars(bool all = false);

    // The anchor stays where a selection began; the cursor is where the caret is.
    void Select(Position anchor, Position cursor);
    void SelectAll();
    bool HasSelection() const { return anchor_ != cursor_; }
    std::pair<Position, Position> SelectionRange() const {
        return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
    }
    const TStrings* Lines() const { return lines_; }
    Position Cursor() const { return cursor_; }
    // The selection as UTF-8, lines separated by "\n": made straight from the store into one
    // buffer of the exact size.
    QByteArray SelectedUtf8() const;
    QString SelectedText() const { return QString::fromUtf8(SelectedUtf8()); }
    // Puts a promise of the selection on the clipboard; false, with the clipboard as it was,
    // when the text would not fit in the memory available.
    bool Copy();

    int LineHeight() const;
    // Where a point of the viewport falls in the text, and where a place is drawn.
    Position PositionAt(QPoint point) const;
    QPoint PointOf(Position position) const;
    std::int64_t WidestLine() const { return CeilPixels(widest_.Width()); } // in pixels
    std::int64_t ScrollX() const { return scrollX_; }
    std::int64_t TopLine() const { return top_; }
    // The number of characters of a line.
    std::int64_t Columns(std::int64_t line) const;

    // For assistive technology: the offset of a place in the text as one run of characters
    // (lines joined by one break), the place of an offset, the characters between two places
    // (at most `limit`), where a character is drawn, in the viewport, and a place brought into
    // sight.
    std::int64_t OffsetOf(Position position) const;
    Position PositionOfOffset(std::int64_t offset) const;
    QString TextBetween(Position from, Position to, std::size_t limit) const;
    QRect CharacterRect(Position position) const;
    void Show(Position position);
    const LineLayout& Layout(std::int64_t line) const { return LayoutOf(line); }

    // Bytes of memory a copy may use, for tests; the default reads MemAvailable.
    static void SetAvailableMemory(std::function<std::uint64_t()> available);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    const LineLayout& LayoutOf(std::int64_t line) const;
    void MeasureFont();
    void ScheduleSync();
    void SetPlace(std::int64_t x, std::int64_t top);
    std::int64_t Rows() const;
    void SelectWordAt(Position position);
    void MoveCaret(Position to, bool extend);
    void ShowCaret() { Show(cursor_); }
    void Announce();
    void OfferPrimarySelection();
    QByteArray Utf8Between(Position from, Position to) const;

    const TStrings* lines_;
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
    bool syncPending_ = false;
    bool settingBars_ = false;
    std::int64_t scrollX_ = 0; // pixels
    std::int64_t top_ = 0;     // the first line in sight
    ScrollScale hScale_, vScale_;
    unsigned generation_ = 0; // counts Clears and font changes: layouts go with them
    std::unique_ptr<LineFont> font_;
    mutable ::WidestLine widest_; // a line laid out to be drawn is measured as well
    std::int64_t announced_ = 0;  // lines a screen reader was told of
    mutable std::vector<std::pair<std::int64_t, std::shared_ptr<LineLayout>>> layouts_;
};
