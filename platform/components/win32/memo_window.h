// The view of a memo on Windows: a window class of our own, a shell over MemoEditor that turns
// window messages into its calls, sets the scroll bars from it and draws with GDI what it says
// is in sight. The system's EDIT control is not used: it slows to a crawl on large texts. It
// behaves as a read-only edit box: both scroll bars, a caret while it has the focus, selection
// with the mouse and the keyboard, Ctrl+A, Ctrl+C and the context menu; typing changes nothing.
#pragma once

#include "last_in_queue.h"

#include "memo_editor.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStrings;

class MemoWindow : private MemoHost {
  public:
    using Position = TextPosition;

    static const wchar_t* ClassName();
    static void Register();

    MemoWindow(HWND window, const TStrings* lines);
    HWND Handle() const { return window_; }
    MemoEditor& Editor() { return editor_; }
    const MemoEditor& Editor() const { return editor_; }

    void LinesAdded(std::int64_t first, std::int64_t count) { editor_.LinesAdded(first, count); }
    // The arrow with an hourglass over the whole memo while work goes on behind it.
    void SetBusy(bool busy);
    void LinesCleared() {
        ++clears_;
        editor_.LinesCleared();
    }
    // Brings the scroll bars up to date now rather than when the loop next runs; with `all`,
    // measures every line first, however long that takes.
    void SyncScrollBars(bool all = false);

    void Select(Position anchor, Position cursor) { editor_.Select(anchor, cursor); }
    void HoldPlace(bool hold) { editor_.HoldPlace(hold); }
    void SelectAll() { editor_.SelectAll(); }
    bool HasSelection() const { return editor_.HasSelection(); }
    Position Cursor() const { return editor_.Cursor(); }
    std::wstring SelectedText() const;
    // Puts the selection, frozen, on the clipboard: CF_TEXT in code page 932 and
    // CF_UNICODETEXT, each made when a program asks for it. False, with the clipboard as it
    // was and the system's beep, when the text would not fit in the memory available.
    bool Copy();

    int LineHeight() const { return editor_.LineHeight(); }
    Position PositionAt(POINT point) const { return editor_.PositionAt(point.x, point.y); }
    POINT PointOf(Position position) const;
    std::int64_t Columns(std::int64_t line) const { return editor_.Columns(line); }
    std::int64_t WidestLine() const { return editor_.WidestLine(); }
    std::int64_t ScrollX() const { return editor_.ScrollX(); }
    std::int64_t TopLine() const { return editor_.TopLine(); }

    // What a screen reader calls the memo, and the text in sight: the lines on screen from
    // the first column in sight, a screenful of characters of each at most.
    const std::wstring& Name() const { return name_; }
    void SetName(std::wstring name) { name_ = std::move(name); }
    std::wstring TextInSight() const;

    // Bytes of memory a copy may use, for tests; the default asks GlobalMemoryStatusEx.
    static void SetAvailableMemory(std::function<std::uint64_t()> available) {
        MemoEditor::SetAvailableMemory(std::move(available));
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    // MemoHost
    MemoRect View() const override;
    void Repaint() override;
    void BarsChanged() override;
    void SyncLater() override;
    void SelectionChanged(bool caretMoved, bool wasSelected) override;

    void SetFont(HFONT font);
    void TellIfSightChanged();
    void Paint(HDC dc, const RECT& area);
    // A key down: whether it was the memo's.
    bool Key(WPARAM key);
    // Does what the editor left to the shell.
    void Act(MemoAction action);
    void Menu(POINT screen);
    void Scroll(int bar, WORD how);
    HGLOBAL Render(UINT format) const;

    HWND window_;
    HFONT font_ = nullptr;
    // Measuring a long log asks for sitting after sitting: input goes between them.
    LastInQueue sync_;
    bool busy_ = false;
    std::wstring name_;
    // What decides the text in sight, as a screen reader last heard of it.
    struct Sight {
        std::int64_t top, x;
        LONG width, height;
        std::int64_t lines, clears;
        HFONT font;
        friend bool operator==(const Sight&, const Sight&) = default;
    };
    Sight toldSight_{};
    std::int64_t clears_ = 0;
    MemoEditor editor_;
    // What the clipboard holds of ours, while it does.
    std::shared_ptr<const TextCopy> copied_;
};
