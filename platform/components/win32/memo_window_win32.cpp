#include "memo_window.h"

#include "components.h"
#include "memo_accessible_win32.h"
#include "tstrings.h"

#include <algorithm>
#include <windowsx.h>

namespace {

constexpr UINT kSync = WM_APP + 2;

LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* memo = reinterpret_cast<MemoWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (memo) return Guarded([&] { return memo->Handle(message, wParam, lParam); });
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring Wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

bool Down(int key) {
    return GetKeyState(key) < 0;
}

} // namespace

const wchar_t* MemoWindow::ClassName() {
    return L"QuorvaneMemo";
}

void MemoWindow::Register() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = MemoProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    wc.hbrBackground = nullptr; // everything is painted, nothing erased: no flicker
    wc.lpszClassName = ClassName();
    RegisterClassExW(&wc);
}

MemoWindow::MemoWindow(HWND window, const TStrings* lines)
    : window_(window), sync_(window, kSync, 1), editor_(lines, *this, "\r\n", CopyForm::Utf16) {
    editor_.Font().advance = [this](char16_t c) {
        HDC dc = GetDC(window_);
        HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
        wchar_t one = static_cast<wchar_t>(c);
        SIZE size{};
        GetTextExtentPoint32W(dc, &one, 1, &size);
        SelectObject(dc, old);
        ReleaseDC(window_, dc);
        return Fixed(size.cx) * kFixedOne;
    };
    editor_.Font().decode = [](std::string_view bytes) {
        const std::wstring text = ToUnicode(bytes);
        return text.empty() ? char16_t(0xFFFD) : static_cast<char16_t>(text[0]);
    };
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetFont(nullptr);
}

void MemoWindow::SetFont(HFONT font) {
    font_ = font;
    HDC dc = GetDC(window_);
    HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Integer advances, as the text is drawn with: what is measured is where it lands.
    INT widths[128] = {};
    GetCharWidth32W(dc, 0, 127, widths);
    LineFont& metrics = editor_.Font();
    Fixed widest = Fixed(std::max<LONG>(tm.tmMaxCharWidth, tm.tmHeight)) * kFixedOne;
    for (int c = 0; c < 128; ++c) {
        metrics.ascii[c] = Fixed(widths[c]) * kFixedOne;
        widest = std::max(widest, metrics.ascii[c]);
    }
    metrics.widest = widest;
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    editor_.FontChanged(tm.tmHeight + tm.tmExternalLeading);
}

MemoRect MemoWindow::View() const {
    RECT r;
    GetClientRect(window_, &r);
    return {0, 0, r.right - r.left, r.bottom - r.top};
}

void MemoWindow::Repaint() {
    InvalidateRect(window_, nullptr, FALSE);
}

void MemoWindow::BarsChanged() {
    auto bar = [&](int which, const MemoEditor::Bar& b) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        si.nMin = 0;
        si.nPage = static_cast<UINT>(b.page);
        si.nMax = b.maximum + b.page - 1;
        si.nPos = b.value;
        SetScrollInfo(window_, which, &si, TRUE);
    };
    bar(SB_VERT, editor_.VerticalBar());
    bar(SB_HORZ, editor_.HorizontalBar());
    SelectionChanged(true, false); // the caret moves with the text
    TellIfSightChanged();
}

// The value a screen reader reads is the text in sight: told when that changed (new lines in
// sight, a Clear, a scroll, another size), not at every tick and every setting of the bars,
// which would have a reader focused on the log read the screen again five times a second.
// Lines never change once added, so the text in sight is known by where the view stands, how
// many lines it shows and how often the memo was cleared: nothing is read to compare it.
void MemoWindow::TellIfSightChanged() {
    const RECT view = [this] {
        RECT r{};
        GetClientRect(window_, &r);
        return r;
    }();
    const std::int64_t top = editor_.TopLine();
    const std::int64_t rows = editor_.Rows() + 1; // a partly shown last row
    const Sight sight{top,
                      editor_.ScrollX(),
                      view.right - view.left,
                      view.bottom - view.top,
                      std::clamp<std::int64_t>(editor_.Lines()->LineCount() - top, 0, rows),
                      clears_,
                      font_};
    if (sight == toldSight_) return;
    toldSight_ = sight;
    TellValueChanged(window_);
}

void MemoWindow::SyncLater() {
    // However many lines arrive in one handler, the scroll bars are set once afterwards.
    sync_.Post();
}

void MemoWindow::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    // The pointer changes where it stands now, not at the next move of the mouse.
    POINT at;
    if (GetCursorPos(&at) && WindowFromPoint(at) == window_) {
        const LRESULT hit = SendMessageW(window_, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
        SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(window_),
                     MAKELPARAM(hit, WM_MOUSEMOVE));
    }
}

void MemoWindow::SyncScrollBars(bool all) {
    sync_.Cancel();
    editor_.Sync(all);
}

void MemoWindow::SelectionChanged(bool caretMoved, bool) {
    if (caretMoved && GetFocus() == window_) {
        const POINT caret = PointOf(editor_.Cursor());
        SetCaretPos(caret.x, caret.y);
    }
}

POINT MemoWindow::PointOf(Position p) const {
    const auto [x, y] = editor_.PointOf(p);
    return {x, y};
}

namespace {
class GdiSurface : public MemoSurface {
  public:
    explicit GdiSurface(HDC dc) : dc_(dc) {}
    void Text(Fixed x, int top, std::u16string_view text) override {
        SetTextColor(dc_, GetSysColor(COLOR_WINDOWTEXT));
        Draw(x, top, text);
    }
    void Selected(const MemoRect& band, Fixed x, int top, std::u16string_view text) override {
        const RECT box{band.left, band.top, band.right, band.bottom};
        FillRect(dc_, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
        SaveDC(dc_);
        IntersectClipRect(dc_, box.left, box.top, box.right, box.bottom);
        SetTextColor(dc_, GetSysColor(COLOR_HIGHLIGHTTEXT));
        Draw(x, top, text);
        RestoreDC(dc_, -1);
    }
    // The system's caret shows it (SetCaretPos), blinking as everywhere else.
    void Caret(const MemoRect&) override {}

  private:
    void Draw(Fixed x, int top, std::u16string_view text) {
        const std::wstring shown = Wide(text);
        ExtTextOutW(dc_, static_cast<int>(x / kFixedOne), top, 0, nullptr, shown.c_str(),
                    static_cast<UINT>(shown.size()), nullptr);
    }
    HDC dc_;
};
} // namespace

void MemoWindow::Paint(HDC target, const RECT& area) {
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Drawn off screen, then shown in one go.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, std::max(1, width), std::max(1, height));
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    GdiSurface surface(dc);
    editor_.Paint(surface, false);
    BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc,
           area.left, area.top, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

std::wstring MemoWindow::SelectedText() const {
    const TextCopy selection = editor_.Selection();
    std::wstring text(selection.Utf16Units(), L'\0');
    if (!selection.WriteUtf16(reinterpret_cast<char16_t*>(text.data()), text.size())) return {};
    return text;
}

std::wstring MemoWindow::TextInSight() const {
    return Wide(editor_.TextInSight(u"\r\n"));
}

bool MemoWindow::Copy() {
    if (!HasSelection()) return true;
    std::shared_ptr<const TextCopy> copy = editor_.CopySelection();
    if (!copy || !OpenClipboard(window_)) {
        MessageBeep(MB_OK); // as an edit box does when it cannot copy
        return false;
    }
    // Promises only: the text is made when a program asks for it (WM_RENDERFORMAT).
    EmptyClipboard(); // the copy before is released (WM_DESTROYCLIPBOARD)
    SetClipboardData(CF_TEXT, nullptr);
    SetClipboardData(CF_UNICODETEXT, nullptr);
    CloseClipboard();
    copied_ = std::move(copy);
    return true;
}

// The copied text in one of its formats, straight from the frozen lines into memory of
// exactly its size, terminator included.
HGLOBAL MemoWindow::Render(UINT format) const {
    if (!copied_ || (format != CF_TEXT && format != CF_UNICODETEXT)) return nullptr;
    const bool wide = format == CF_UNICODETEXT;
    const std::uint64_t count = wide ? copied_->Utf16Units() : copied_->Cp932Bytes();
    const std::uint64_t unit = wide ? sizeof(char16_t) : 1;
    if (count >= SIZE_MAX / unit - 1 || !MemoEditor::Fits((count + 1) * unit)) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>((count + 1) * unit));
    if (!memory) return nullptr;
    void* at = GlobalLock(memory);
    const bool made = at && (wide ? copied_->WriteUtf16(static_cast<char16_t*>(at), count)
                                  : copied_->WriteCp932(static_cast<char*>(at), count));
    if (made) {
        if (wide)
            static_cast<char16_t*>(at)[count] = 0;
        else
            static_cast<char*>(at)[count] = 0;
    }
    if (at) GlobalUnlock(memory);
    if (!made) {
        GlobalFree(memory);
        return nullptr;
    }
    return memory;
}

// The system's keys as the editor knows them; the editor decides what each does.
static MemoKey KeyOf(WPARAM key) {
    static constexpr std::pair<WPARAM, MemoKey> keys[] = {
        {VK_LEFT, MemoKey::Left}, {VK_RIGHT, MemoKey::Right},  {VK_UP, MemoKey::Up},
        {VK_DOWN, MemoKey::Down}, {VK_PRIOR, MemoKey::PageUp}, {VK_NEXT, MemoKey::PageDown},
        {VK_HOME, MemoKey::Home}, {VK_END, MemoKey::End},      {VK_INSERT, MemoKey::Insert},
        {'A', MemoKey::A},        {'C', MemoKey::C},           {VK_F10, MemoKey::F10},
        {VK_APPS, MemoKey::Menu},
    };
    const auto found = std::find_if(std::begin(keys), std::end(keys),
                                    [&](const auto& k) { return k.first == key; });
    return found == std::end(keys) ? MemoKey::Other : found->second;
}

bool MemoWindow::Key(WPARAM key) {
    const MemoAction action = editor_.KeyPressed(KeyOf(key), Down(VK_CONTROL), Down(VK_SHIFT));
    Act(action);
    return action != MemoAction::Ignored;
}

void MemoWindow::Act(MemoAction action) {
    if (action == MemoAction::Copy) Copy();
    if (action == MemoAction::Menu) Menu({-1, -1});
}

// At a point of the screen; {-1, -1}, as the system tells a menu asked for from the keyboard,
// at the caret.
void MemoWindow::Menu(POINT screen) {
    HMENU menu = CreatePopupMenu();
    const std::vector<MemoMenuItem> items = editor_.MenuItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].caption) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(menu, MF_STRING | (items[i].enabled ? 0 : MF_GRAYED), i + 1,
                    ToUnicode(items[i].caption).c_str());
    }
    if (screen.x == -1 && screen.y == -1) {
        const auto [x, y] = editor_.MenuPoint();
        screen = {x, y};
        ClientToScreen(window_, &screen);
    }
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                                       window_, nullptr);
    DestroyMenu(menu);
    if (chosen > 0 && chosen <= items.size()) Act(editor_.Chosen(items[chosen - 1].command));
}

void MemoWindow::Scroll(int bar, WORD how) {
    const bool vertical = bar == SB_VERT;
    const std::int64_t place = vertical ? editor_.TopLine() : editor_.ScrollX();
    const std::int64_t line = vertical ? 1 : 20;
    const std::int64_t page = vertical ? editor_.Rows() : editor_.Width();
    std::int64_t to = place;
    switch (how) {
    case SB_LINEUP:
        to -= line;
        break;
    case SB_LINEDOWN:
        to += line;
        break;
    case SB_PAGEUP:
        to -= page;
        break;
    case SB_PAGEDOWN:
        to += page;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(window_, bar, &si);
        return editor_.BarMoved(vertical, si.nTrackPos); // 32 bits, unlike the message's own
    }
    case SB_TOP:
        to = 0;
        break;
    case SB_BOTTOM:
        to = INT64_MAX; // clamped to the end
        break;
    default:
        return;
    }
    if (vertical)
        editor_.SetPlace(editor_.ScrollX(), to);
    else
        editor_.SetPlace(to, editor_.TopLine());
}

LRESULT MemoWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto at = [&] { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; };
    switch (message) {
    case WM_SETFONT:
        SetFont(reinterpret_cast<HFONT>(wParam));
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_ERASEBKGND:
        return 1;
    case WM_SETCURSOR:
        if (busy_ && reinterpret_cast<HWND>(wParam) == window_) {
            SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
            return TRUE;
        }
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window_, &ps);
        Paint(dc, ps.rcPaint);
        EndPaint(window_, &ps);
        return 0;
    }
    case WM_SIZE:
        editor_.Resized();
        return 0;
    case kSync:
    case WM_TIMER:
        if (sync_.Due(message, wParam, lParam)) SyncScrollBars();
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        Scroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        // Lines (or characters sideways) per notch as the user set them for the system.
        const bool horizontal = message == WM_MOUSEHWHEEL;
        const bool shift = GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT;
        UINT perNotch = 3;
        SystemParametersInfoW(horizontal || shift ? SPI_GETWHEELSCROLLCHARS
                                                  : SPI_GETWHEELSCROLLLINES,
                              0, &perNotch, 0);
        // The horizontal wheel counts towards the right, the editor towards the start.
        const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        editor_.Wheel(horizontal ? -delta : delta, horizontal, shift,
                      perNotch == WHEEL_PAGESCROLL
                          ? MemoEditor::kWheelPage
                          : static_cast<int>(std::min<UINT>(perNotch, 1000)));
        return 0;
    }
    case WM_RENDERFORMAT:
        // The clipboard is open for the program that asked.
        if (HGLOBAL text = Render(static_cast<UINT>(wParam)))
            if (!SetClipboardData(static_cast<UINT>(wParam), text)) GlobalFree(text);
        return 0;
    case WM_RENDERALLFORMATS:
        // The window goes: what was promised is made now, if the clipboard is still ours.
        if (OpenClipboard(window_)) {
            if (GetClipboardOwner() == window_)
                for (UINT format : {CF_TEXT, CF_UNICODETEXT})
                    if (HGLOBAL text = Render(format))
                        if (!SetClipboardData(format, text)) GlobalFree(text);
            CloseClipboard();
        }
        return 0;
    case WM_DESTROYCLIPBOARD:
        copied_.reset(); // another copy replaced ours: the frozen lines go
        return 0;
    case WM_NCDESTROY:
        ForgetMemoAccessible(window_);
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_GETOBJECT:
        if (LRESULT object = MemoAccessibleObject(this, wParam, lParam)) return object;
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_LBUTTONDOWN:
        SetFocus(window_);
        SetCapture(window_);
        editor_.Press(at().x, at().y, wParam & MK_SHIFT);
        return 0;
    case WM_MOUSEMOVE:
        editor_.Drag(at().x, at().y);
        return 0;
    case WM_LBUTTONUP:
        if (editor_.Release()) ReleaseCapture();
        return 0;
    case WM_LBUTTONDBLCLK:
        editor_.DoubleClick(at().x, at().y);
        return 0;
    case WM_KEYDOWN:
        Key(wParam);
        return 0;
    case WM_SYSKEYDOWN:
        // F10 comes as a system key: with Shift, the memo's menu rather than the window's.
        if (wParam == VK_F10 && Key(wParam)) return 0;
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // The menu opened as these went down; let go, they must not open it again.
        if (wParam == VK_APPS || (wParam == VK_F10 && Down(VK_SHIFT))) return 0;
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_CHAR:
        return 0; // typing changes nothing
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CONTEXTMENU:
        Menu(at());
        return 0;
    case WM_SETFOCUS: {
        // The caret shows where the keys act, and that the memo has the focus.
        CreateCaret(window_, nullptr, 1, LineHeight());
        const POINT caret = PointOf(Cursor());
        SetCaretPos(caret.x, caret.y);
        ::ShowCaret(window_);
        return 0;
    }
    case WM_KILLFOCUS:
        DestroyCaret();
        return 0;
    default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
}
