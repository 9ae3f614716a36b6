// A memo as a read-only edit box, apart from pixels and events: the lines in sight, the caret
// and the anchor, the place in sight (top line, x scrolled) and the scroll scales onto int
// bars, the caret keys, word selection, the layouts of recent lines, the widest line, copies
// and the offsets screen readers count in. The shell of each platform turns its events into
// calls here, sets its bars from Bar() when told, and draws through a MemoSurface what Paint
// says is in sight. Lines, columns and pixels are 64-bit.
#pragma once

#include "line_layout.h"
#include "memo_surface.h"
#include "offered_text.h"
#include "scroll_scale.h"
#include "text_copy.h"
#include "widest_line.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStrings;

// A key as a shell tells it: the caret keys and the others a memo answers.
enum class MemoKey {
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    A,
    C,
    F10,
    Menu,
    Copy,
    Other
};

// What is left to the shell once the editor has done its part of a key or of a menu item.
enum class MemoAction {
    Ignored,  // not a key of the memo's: the shell passes it on
    Done,     // nothing left to do
    Selected, // the user changed the selection (X11 offers it as the primary selection)
    Copy,     // CopySelection() onto the clipboard, or the system's beep when it is refused
    Menu,     // the context menu, at MenuPoint()
};

// An item of the context menu, in the window's code page; no caption is a separator.
enum class MemoCommand { None, Copy, SelectAll };
struct MemoMenuItem {
    const char* caption;
    MemoCommand command;
    bool enabled;
};

// The form of a copy that takes the most memory once made, against which a copy is checked
// before it is taken: UTF-16 takes two bytes for every byte of code page 932 (ASCII); UTF-8 as
// many as the bytes of a log's text, which is ASCII but for its listing line, and is checked
// again by its exact size when it is made.
enum class CopyForm { Utf8, Utf16 };

class MemoEditor {
  public:
    using Position = TextPosition;
    // The text's left margin, in pixels.
    static constexpr int kMargin = 2;

    // `separator` is what a copy puts between lines.
    MemoEditor(const TStrings* lines, MemoHost& host, std::string separator,
               CopyForm largest = CopyForm::Utf8);

    // The shell fills in the font's advances and decoder, then tells the line height.
    LineFont& Font() { return font_; }
    void FontChanged(int lineHeight);
    // The view changed size.
    void Resized();

    // The memo's lines changed.
    void LinesAdded(std::int64_t first, std::int64_t count);
    void LinesCleared();
    // Measures a sitting's worth of lines (all of them with `all`) and sets the scales and the
    // place; asks for another sitting while lines are left.
    void Sync(bool all = false);

    // What is in sight, and the caret when the view has the focus; only the rows that meet
    // the band from `top` to `bottom` (pixels of the view), which the surface clips to.
    void Paint(MemoSurface& surface, bool focused, int top = 0, int bottom = INT_MAX) const;

    // The scroll bars: range 0..maximum, a page and a step in the bar's units, the place.
    struct Bar {
        int maximum = 0, page = 1, step = 1, value = 0;
    };
    Bar HorizontalBar() const;
    Bar VerticalBar() const;
    // The user moved a bar to `value`.
    void BarMoved(bool vertical, int value);
    // The user's place, clamped: pixels scrolled and the first line in sight.
    void SetPlace(std::int64_t x, std::int64_t top);
    // While held, the view does not follow its end as lines come: a view filling from its
    // first lines keeps them in sight. Let go, it moves to its end at the next Sync, unless the
    // user scrolled or moved the caret meanwhile. Clearing the lines lets go too, staying.
    void HoldPlace(bool hold);
    std::int64_t ScrollX() const { return scrollX_; }
    std::int64_t TopLine() const { return top_; }
    std::int64_t Rows() const;
    int Width() const { return std::max(1, host_.View().right); }
    int Height() const { return std::max(1, host_.View().bottom); }
    int LineHeight() const { return lineHeight_; }
    std::int64_t WidestLine() const { return CeilPixels(widest_.Width()); } // in pixels

    // The anchor stays where a selection began; the cursor is where the caret is.
    void Select(Position anchor, Position cursor);
    void SelectAll();
    bool HasSelection() const { return anchor_ != cursor_; }
    std::pair<Position, Position> SelectionRange() const {
        return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
    }
    Position Cursor() const { return cursor_; }
    Position Anchor() const { return anchor_; }
    // A caret key, with Shift extending the selection; PageUp/PageDown move the page too.
    void Key(CaretKey key, bool ctrl, bool shift);
    // The key map of a read-only edit box, the same on every platform: the caret keys (Shift
    // selects), Ctrl+A, Ctrl+C and Ctrl+Insert, the Menu key and Shift+F10.
    MemoAction KeyPressed(MemoKey key, bool ctrl, bool shift);
    // The context menu, as it stands now, and what a chosen item leaves to the shell.
    std::vector<MemoMenuItem> MenuItems() const;
    MemoAction Chosen(MemoCommand command);
    // Where the menu opens from the keyboard: at the caret, below its line, within the view.
    std::pair<int, int> MenuPoint() const;
    // The wheel: `delta` in 120ths of a notch, positive towards the start (up, or left); a
    // touchpad's or a fine wheel's parts add up until they make a step. `perNotch` lines, or
    // steps of the horizontal bar sideways (a horizontal wheel, or Shift with the wheel), as
    // the system has it; kWheelPage for a page.
    static constexpr int kWheelPage = -1;
    void Wheel(int delta, bool horizontal, bool shift, int perNotch);
    // The mouse, in the view's pixels: a press (Shift extends), a drag while pressed, a
    // release, a double click selecting the word (or the run of blanks or of signs) there.
    void Press(int x, int y, bool shift);
    void Drag(int x, int y);
    bool Release(); // true when a drag ended
    void DoubleClick(int x, int y);
    bool Selecting() const { return selecting_; }
    // Brings a place into sight.
    void Show(Position position);

    // Where a point of the view falls in the text, and where a place is drawn.
    Position PositionAt(int x, int y) const;
    std::pair<int, int> PointOf(Position position) const; // x, y of its line box's top
    // The box of the character at a place, in the view.
    MemoRect CharacterBox(Position position) const;
    std::int64_t Columns(std::int64_t line) const; // reads the line to its end
    std::int64_t ColumnsUpTo(std::int64_t line, std::int64_t limit) const; // only to the limit
    const LineLayout& Layout(std::int64_t line) const;
    const TStrings* Lines() const { return lines_; }

    // The characters between two places, lines joined by "\n", at most `limit` of them.
    std::u16string TextBetween(Position from, Position to, std::size_t limit) const;
    // The same, all of them, read straight from the store's bytes rather than through the
    // lines' layouts: for the text of a screen reader's window, a megabyte at a time.
    std::u16string Text(Position from, Position to) const;
    // The lines in sight from the first column in sight, a screenful of characters each.
    std::u16string TextInSight(std::u16string_view separator) const;

    // What a screen reader is offered of the text, and the offsets it counts in.
    OfferedText& Offered() const { return offered_; }
    // min(the characters of a line from column `from` on, limit), read no further.
    std::int64_t Characters(std::int64_t line, std::int64_t from, std::int64_t limit) const;

    // The selection read from the lines as they are: for a look now, not for keeping.
    TextCopy Selection() const;
    // The selection, frozen: reads the same whatever happens to the memo afterwards. Null
    // when nothing is selected or when its largest form would not fit in the memory available
    // (a copy is refused then; what is made of it is checked again when made).
    std::shared_ptr<const TextCopy> CopySelection() const;
    // Bytes of memory a copy may use, for tests; the default asks the system.
    static void SetAvailableMemory(std::function<std::uint64_t()> available);
    static bool Fits(std::uint64_t bytes);

  private:
    // The text between two places of lines in range, as the lines are now.
    TextCopy Look(Position from, Position to, const std::string& separator) const;
    void Changed(bool caretMoved, bool wasSelected);
    void Place(std::int64_t x, std::int64_t top);
    void SetScales();
    void Redraw(std::int64_t oldX, std::int64_t oldTop, std::int64_t firstNew);

    const TStrings* lines_;
    MemoHost& host_;
    std::string separator_;
    CopyForm largest_;
    LineFont font_;
    int lineHeight_ = 16;
    Position anchor_, cursor_;
    bool selecting_ = false;
    std::int64_t scrollX_ = 0; // pixels
    std::int64_t top_ = 0;     // the first line in sight
    bool held_ = false;
    bool userMoved_ = false;             // while held
    bool toEnd_ = false;                 // at the next Sync
    std::int64_t synced_ = 0;            // lines the last Sync saw: those after it are new
    std::int64_t wheelRest_[2] = {0, 0}; // of the wheel, down and sideways, not yet a step
    ScrollScale hScale_, vScale_;
    mutable ::WidestLine widest_; // a line laid out to be drawn is measured as well
    mutable OfferedText offered_;
    mutable std::vector<std::pair<std::int64_t, std::shared_ptr<LineLayout>>> layouts_;
};

// The class of a character for word selection: 0 blanks, 1 letters and digits, 2 others.
int WordClass(char16_t c);
