// The view of a memo on Linux: a shell over MemoEditor that turns Qt's events into its calls,
// sets the scroll bars from it and draws with QPainter what it says is in sight. It behaves as
// a read-only edit box: a caret while it has focus, selection with the mouse and the keyboard,
// copying; typing changes nothing.
#pragma once

#include "memo_editor.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class GlyphSprites;
class TStrings;

// While one lives, a copy of ours read as text inside the program (a paste) gives no more than
// its first `characters`: a field that keeps a few characters takes a few, never a whole log
// made twice. Another program's request is not touched: it asks for bytes, not text.
class PasteLimit {
  public:
    explicit PasteLimit(int characters);
    ~PasteLimit();
    PasteLimit(const PasteLimit&) = delete;
    PasteLimit& operator=(const PasteLimit&) = delete;
    // 0 when none holds.
    static int Current();

  private:
    int previous_;
};

class MemoView : public QAbstractScrollArea, private MemoHost {
  public:
    using Position = TextPosition;

    MemoView(const TStrings* lines, QWidget* parent);
    ~MemoView() override;

    MemoEditor& Editor() { return editor_; }
    const MemoEditor& Editor() const { return editor_; }

    // Called by the memo as its lines change.
    void LinesAdded(std::int64_t first, std::int64_t count);
    void LinesClearing();
    void LinesCleared();
    // Tells a screen reader of the lines added since it was last told, however many, at once.
    void Announce();
    // Brings the scroll bars up to date now rather than when the loop next runs; with `all`,
    // measures every line first, however long that takes.
    void SyncScrollBars(bool all = false);

    void Select(Position anchor, Position cursor) { editor_.Select(anchor, cursor); }
    void HoldPlace(bool hold) { editor_.HoldPlace(hold); }
    void SelectAll();
    bool HasSelection() const { return editor_.HasSelection(); }
    std::pair<Position, Position> SelectionRange() const { return editor_.SelectionRange(); }
    const TStrings* Lines() const { return editor_.Lines(); }
    Position Cursor() const { return editor_.Cursor(); }
    // The selection as UTF-8, lines separated by "\n".
    QByteArray SelectedUtf8() const;
    QString SelectedText() const { return QString::fromUtf8(SelectedUtf8()); }
    // Puts the selection, frozen, on the clipboard; false, with the clipboard as it was and the
    // system's beep, when the text would not fit in the memory available.
    bool Copy();

    int LineHeight() const { return editor_.LineHeight(); }
    // Where a point of the viewport falls in the text, and where a place is drawn.
    Position PositionAt(QPoint point) const { return editor_.PositionAt(point.x(), point.y()); }
    QPoint PointOf(Position position) const;
    std::int64_t WidestLine() const { return editor_.WidestLine(); }
    std::int64_t ScrollX() const { return editor_.ScrollX(); }
    std::int64_t TopLine() const { return editor_.TopLine(); }
    std::int64_t Columns(std::int64_t line) const { return editor_.Columns(line); }

    // For assistive technology: the characters between two places (at most `limit`), where a
    // character is drawn, and a place brought into sight. The offsets are the editor's
    // Offered().
    QString TextBetween(Position from, Position to, std::size_t limit) const;
    // All the characters between two places, read straight from the store.
    QString Text(Position from, Position to) const;
    QRect CharacterRect(Position position) const;
    void Show(Position position) { editor_.Show(position); }
    const LineLayout& Layout(std::int64_t line) const { return editor_.Layout(line); }

    // Lists the memos' context menus among the program's windows for screen readers, as Qt
    // lists only windows: before the application object is made, as the screen readers' bridge
    // may ask for the program's accessible root as soon as it starts.
    static void ListMenusForScreenReaders();

    // Bytes of memory a copy may use, for tests; the default reads MemAvailable.
    static void SetAvailableMemory(std::function<std::uint64_t()> available) {
        MemoEditor::SetAvailableMemory(std::move(available));
    }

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
    // MemoHost
    MemoRect View() const override;
    void Repaint() override;
    void ScrollUp(int pixels) override;
    void RepaintBand(int top, int bottom) override;
    void BarsChanged() override;
    void SyncLater() override;
    void SelectionChanged(bool caretMoved, bool wasSelected) override;

    static MemoKey KeyOf(const QKeyEvent* event);
    // Does what the editor left to the shell.
    void Act(MemoAction action);
    // The context menu, at a point of the screen.
    void ShowMenu(QPoint at);
    void MeasureFont();
    void OfferPrimarySelection();

    MemoEditor editor_;
    std::unique_ptr<GlyphSprites> glyphs_;
    bool syncPending_ = false;
    bool settingBars_ = false;
    bool clearing_ = false;
    std::int64_t announced_ = 0; // lines a screen reader was told of
};
