// The view of a memo on Windows: a window class of our own that draws only the lines in sight
// with GDI, straight from the memo's lines, converted to UTF-16 as they are drawn. The
// system's EDIT control is not used: it slows to a crawl on large texts. It behaves as a
// read-only edit box: both scroll bars, a caret while it has the focus, selection with the
// mouse and the keyboard, Ctrl+A, Ctrl+C and the context menu; typing changes nothing.
#pragma once

#include "line_layout.h"
#include "scroll_scale.h"
#include "widest_line.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStrings;

class MemoWindow {
  public:
    using Position = TextPosition;

    static const wchar_t* ClassName();
    static void Register();

    MemoWindow(HWND window, const TStrings* lines);
    HWND Handle() const { return window_; }

    void LinesAdded(std::int64_t first, std::int64_t count);
    void LinesCleared();
    // Brings the scroll bars up to date now rather than when the loop next runs; with `all`,
    // measures every line first, however long that takes.
    void SyncScrollBars(bool all = false);

    void Select(Position anchor, Position cursor);
    void SelectAll();
    bool HasSelection() const { return anchor_ != cursor_; }
    Position Cursor() const { return cursor_; }
    std::wstring SelectedText() const;
    // Puts a promise of the selection on the clipboard (CF_TEXT in code page 932 and
    // CF_UNICODETEXT, made when a program asks for them); false, with the clipboard as it
    // was, when the text would not fit in the memory available.
    bool Copy();

    int LineHeight() const { return lineHeight_; }
    Position PositionAt(POINT point) const;
    POINT PointOf(Position position) const;
    std::int64_t Columns(std::int64_t line) const;
    std::int64_t WidestLine() const { return CeilPixels(widest_.Width()); } // in pixels
    std::int64_t ScrollX() const { return scrollX_; }
    std::int64_t TopLine() const { return top_; }

    // What a screen reader calls the memo, and the text in sight: the lines on screen from
    // the first column in sight, a screenful of characters of each at most.
    const std::wstring& Name() const { return name_; }
    void SetName(std::wstring name) { name_ = std::move(name); }
    std::wstring TextInSight() const;

    // Bytes of memory a copy may use, for tests; the default asks GlobalMemoryStatusEx.
    static void SetAvailableMemory(std::function<std::uint64_t()> available);

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    const LineLayout& LayoutOf(std::int64_t line) const;
    void SetFont(HFONT font);
    void Paint(HDC dc, const RECT& area);
    std::int64_t Rows() const;
    int Width() const;
    void SetPlace(std::int64_t x, std::int64_t top);
    void ShowCaret();
    void MoveCaret(Position to, bool extend);
    void Key(WPARAM key);
    void Menu(POINT screen);
    void Scroll(int bar, WORD how);
    HGLOBAL Render(UINT format) const;
    std::wstring TextBetween(Position from, Position to) const;

    HWND window_;
    const TStrings* lines_;
    HFONT font_ = nullptr;
    int lineHeight_ = 16;
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
    bool syncPending_ = false;
    std::int64_t scrollX_ = 0; // pixels
    std::int64_t top_ = 0;     // the first line in sight
    ScrollScale hScale_, vScale_;
    unsigned generation_ = 0; // counts Clears and font changes
    std::wstring name_;
    LineFont fontMetrics_;
    mutable ::WidestLine widest_; // a line laid out to be drawn is measured as well
    // What the clipboard was promised, while it stands.
    struct Promise {
        Position from, to;
        unsigned generation = 0;
        bool standing = false;
    } promise_;
    mutable std::vector<std::pair<std::int64_t, std::shared_ptr<LineLayout>>> layouts_;
};
