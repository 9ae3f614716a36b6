#include "memo_window.h"

#include "components.h"
#include "memo_accessible_win32.h"
#include "memo_menu.h"
#include "spill_file.h"
#include "tstrings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <windowsx.h>

namespace {

constexpr int kMargin = 2;
constexpr std::size_t kRecentLayouts = 64;
constexpr UINT kSync = WM_APP + 2;

LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* memo = reinterpret_cast<MemoWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (memo) return memo->Handle(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

bool IsWordChar(wchar_t c) {
    return IsCharAlphaNumericW(c) || c == L'_';
}

bool Down(int key) {
    return GetKeyState(key) < 0;
}

std::function<std::uint64_t()> availableMemory = [] { return AvailableMemory(); };
// Bytes a sitting of measuring reads: a few milliseconds.
constexpr std::uint64_t kMeasureBudget = std::uint64_t(16) << 20;

LONG ClampToLong(std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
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

void MemoWindow::SetAvailableMemory(std::function<std::uint64_t()> available) {
    availableMemory = available ? std::move(available) : [] { return AvailableMemory(); };
}

MemoWindow::MemoWindow(HWND window, const TStrings* lines)
    : window_(window), lines_(lines), widest_(*lines, fontMetrics_) {
    fontMetrics_.advance = [this](char16_t c) {
        HDC dc = GetDC(window_);
        HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
        wchar_t one = static_cast<wchar_t>(c);
        SIZE size{};
        GetTextExtentPoint32W(dc, &one, 1, &size);
        SelectObject(dc, old);
        ReleaseDC(window_, dc);
        return Fixed(size.cx) * kFixedOne;
    };
    fontMetrics_.decode = [](std::string_view bytes) {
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
    lineHeight_ = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    // Integer advances, as the text is drawn with: what is measured is where it lands.
    INT widths[128] = {};
    GetCharWidth32W(dc, 0, 127, widths);
    Fixed widest = Fixed(std::max<LONG>(tm.tmMaxCharWidth, tm.tmHeight)) * kFixedOne;
    for (int c = 0; c < 128; ++c) {
        fontMetrics_.ascii[c] = Fixed(widths[c]) * kFixedOne;
        widest = std::max(widest, fontMetrics_.ascii[c]);
    }
    fontMetrics_.widest = widest;
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    layouts_.clear();
    ++generation_;
    widest_.Reset();
    SyncScrollBars();
}

const LineLayout& MemoWindow::LayoutOf(std::int64_t line) const {
    for (std::size_t i = 0; i < layouts_.size(); ++i)
        if (layouts_[i].first == line) {
            std::rotate(layouts_.begin(), layouts_.begin() + static_cast<long>(i),
                        layouts_.begin() + static_cast<long>(i) + 1);
            return *layouts_.front().second;
        }
    if (layouts_.size() >= kRecentLayouts) layouts_.pop_back();
    auto layout = std::make_shared<LineLayout>(*lines_, line, fontMetrics_);
    // A line laid out is measured: the range covers it even before its turn to be measured.
    widest_.Saw(layout->Width());
    layouts_.insert(layouts_.begin(), {line, std::move(layout)});
    return *layouts_.front().second;
}

std::int64_t MemoWindow::Columns(std::int64_t line) const {
    if (line < 0 || line >= lines_->LineCount()) return 0;
    return LayoutOf(line).Columns();
}

std::int64_t MemoWindow::Rows() const {
    RECT r;
    GetClientRect(window_, &r);
    return std::max<std::int64_t>(1, (r.bottom - r.top) / lineHeight_);
}

int MemoWindow::Width() const {
    RECT r;
    GetClientRect(window_, &r);
    return std::max<int>(1, r.right - r.left);
}

// The exact place, clamped, and the bars showing it.
void MemoWindow::SetPlace(std::int64_t x, std::int64_t top) {
    const std::int64_t wasX = scrollX_, wasTop = top_;
    scrollX_ = std::clamp<std::int64_t>(x, 0, hScale_.Maximum());
    top_ = std::clamp<std::int64_t>(top, 0, vScale_.Maximum());
    if (scrollX_ != wasX || top_ != wasTop) TellValueChanged(window_);
    auto bar = [&](int which, const ScrollScale& scale, std::int64_t page, std::int64_t place) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        si.nMin = 0;
        si.nPage = static_cast<UINT>(scale.Steps(page));
        si.nMax = scale.BarMaximum() + static_cast<int>(si.nPage) - 1;
        si.nPos = scale.ToBar(place);
        SetScrollInfo(window_, which, &si, TRUE);
    };
    bar(SB_VERT, vScale_, Rows(), top_);
    bar(SB_HORZ, hScale_, Width(), scrollX_);
    InvalidateRect(window_, nullptr, FALSE);
    if (GetFocus() == window_) {
        POINT caret = PointOf(cursor_);
        SetCaretPos(caret.x, caret.y);
    }
}

void MemoWindow::LinesAdded(std::int64_t first, std::int64_t count) {
    if (count == 1 && first < lines_->Count())
        widest_.Added(first, lines_->Line(static_cast<int>(first)));
    if (syncPending_) return;
    // However many lines arrive in one handler, the scroll bars are set once afterwards.
    syncPending_ = true;
    PostMessageW(window_, kSync, 0, 0);
}

void MemoWindow::LinesCleared() {
    anchor_ = cursor_ = Position{};
    widest_.Reset();
    layouts_.clear();
    ++generation_;
    scrollX_ = top_ = 0;
    LinesAdded(0, 0);
}

void MemoWindow::SyncScrollBars(bool all) {
    syncPending_ = false;
    // Lines are measured a sitting at a time, with input handled in between, until all are.
    if (all)
        while (!widest_.Measure(kMeasureBudget)) {
        }
    else if (!widest_.Measure(kMeasureBudget))
        LinesAdded(0, 0);
    const std::int64_t count = lines_->LineCount();
    const bool following = top_ >= vScale_.Maximum(); // a log at its end follows new lines
    vScale_ = ScrollScale(std::max<std::int64_t>(0, count - Rows()));
    hScale_ =
        ScrollScale(std::max<std::int64_t>(0, CeilPixels(widest_.Width()) + 2 * kMargin - Width()));
    SetPlace(scrollX_, following ? vScale_.Maximum() : top_);
    TellValueChanged(window_);
}

MemoWindow::Position MemoWindow::PositionAt(POINT point) const {
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return {};
    const std::int64_t row = point.y < 0 ? -1 : point.y / lineHeight_;
    const std::int64_t line = top_ + row;
    if (line < 0) return {};
    if (line >= count) return {count - 1, Columns(count - 1)};
    return {line, LayoutOf(line).ColumnAt((scrollX_ + point.x - kMargin) * kFixedOne)};
}

POINT MemoWindow::PointOf(Position p) const {
    const Fixed x = p.line < lines_->LineCount() ? LayoutOf(p.line).X(p.column) : 0;
    return {ClampToLong(kMargin - scrollX_ + x / kFixedOne),
            ClampToLong((p.line - top_) * lineHeight_)};
}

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
    const Fixed left = (scrollX_ - kMargin) * kFixedOne; // the text's x at the window's left
    auto toWindow = [&](Fixed x) {                       // clamped a little outside the window
        return static_cast<int>(std::clamp<Fixed>((x - left) / kFixedOne, -8, width + 8));
    };
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    for (int row = 0; row <= height / lineHeight_; ++row) {
        const std::int64_t line = top_ + row;
        if (line >= lines_->LineCount()) break;
        const LineLayout& layout = LayoutOf(line);
        const int y = row * lineHeight_;
        // Only the characters in sight are read, converted and drawn.
        const std::int64_t begin = layout.ColumnAt(left, true);
        const std::int64_t end =
            std::min(layout.Columns(), layout.ColumnAt(left + Fixed(width) * kFixedOne, true) + 1);
        const std::wstring shown = Wide(layout.Text(begin, end, 4 * std::max(width, 1)));
        const int x = static_cast<int>((layout.X(begin) - left) / kFixedOne);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        ExtTextOutW(dc, x, y, 0, nullptr, shown.c_str(), static_cast<UINT>(shown.size()), nullptr);
        if (HasSelection() && line >= from.line && line <= to.line) {
            const int bandLeft = line == from.line ? toWindow(layout.X(from.column)) : toWindow(0);
            const int bandRight = line == to.line ? toWindow(layout.X(to.column))
                                                  : toWindow(layout.Width() + 4 * kFixedOne);
            RECT band{std::max(bandLeft, 0), y, std::min(bandRight, width), y + lineHeight_};
            if (band.right > band.left) {
                FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
                SaveDC(dc);
                IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                ExtTextOutW(dc, x, y, 0, nullptr, shown.c_str(), static_cast<UINT>(shown.size()),
                            nullptr);
                RestoreDC(dc, -1);
            }
        }
    }
    BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc,
           area.left, area.top, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

void MemoWindow::Select(Position anchor, Position cursor) {
    anchor_ = anchor;
    cursor_ = cursor;
    InvalidateRect(window_, nullptr, FALSE);
    if (GetFocus() == window_) {
        POINT caret = PointOf(cursor_);
        SetCaretPos(caret.x, caret.y);
    }
}

void MemoWindow::SelectAll() {
    const std::int64_t last = lines_->LineCount() - 1;
    if (last < 0) return Select({}, {});
    Select({0, 0}, {last, Columns(last)});
}

namespace {
// Code page 932 text, a span at a time, into UTF-16 at `out`, which has room for one unit per
// byte (no character of code page 932 takes more).
class WideWriter {
  public:
    explicit WideWriter(wchar_t* out) : out_(out) {}
    void Feed(std::string_view span) {
        runs_.Feed(
            span,
            [this](std::string_view run) {
                for (char b : run)
                    *out_++ = static_cast<wchar_t>(b);
            },
            [this](std::string_view one) { Convert(one); });
    }
    wchar_t* Finish() {
        runs_.Finish([this](std::string_view one) { Convert(one); });
        return out_;
    }

  private:
    void Convert(std::string_view ch) {
        const int n = MultiByteToWideChar(932, 0, ch.data(), static_cast<int>(ch.size()), out_,
                                          static_cast<int>(ch.size()));
        if (n > 0)
            out_ += n;
        else
            *out_++ = L'?';
    }
    wchar_t* out_;
    Cp932Runs runs_;
};
} // namespace

std::wstring MemoWindow::TextBetween(Position from, Position to) const {
    const std::int64_t count = lines_->LineCount();
    if (count == 0 || !(from < to)) return {};
    to.line = std::min(to.line, count - 1);
    const std::uint64_t fromByte = LayoutOf(from.line).ByteAt(from.column);
    const std::uint64_t toByte = LayoutOf(to.line).ByteAt(to.column);
    std::wstring text(RangeBytes(*lines_, from.line, fromByte, to.line, toByte, "\r\n"), L'\0');
    WideWriter writer(text.data());
    ReadRange(*lines_, from.line, fromByte, to.line, toByte, "\r\n", [&](std::string_view span) {
        writer.Feed(span);
        return true;
    });
    text.resize(static_cast<std::size_t>(writer.Finish() - text.data()));
    return text;
}

std::wstring MemoWindow::TextInSight() const {
    std::wstring text;
    const std::int64_t rows = Rows();
    const Fixed left = scrollX_ * kFixedOne;
    for (std::int64_t line = top_; line < std::min(top_ + rows, lines_->LineCount()); ++line) {
        if (line > top_) text += L"\r\n";
        const LineLayout& layout = LayoutOf(line);
        const std::int64_t from = layout.ColumnAt(left, true);
        text += Wide(layout.Text(from, layout.Columns(), 4 * static_cast<std::size_t>(Width())));
    }
    return text;
}

std::wstring MemoWindow::SelectedText() const {
    return TextBetween(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

bool MemoWindow::Copy() {
    if (!HasSelection()) return true;
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    const std::uint64_t bytes =
        RangeBytes(*lines_, from.line, LayoutOf(from.line).ByteAt(from.column), to.line,
                   LayoutOf(to.line).ByteAt(to.column), "\r\n");
    // The larger of the two forms: UTF-16, two bytes a character.
    if (!CopyFits(2 * (bytes + 1), availableMemory())) return false;
    if (!OpenClipboard(window_)) return false;
    // Promises only: the text is made when a program asks for it (WM_RENDERFORMAT).
    EmptyClipboard();
    SetClipboardData(CF_TEXT, nullptr);
    SetClipboardData(CF_UNICODETEXT, nullptr);
    CloseClipboard();
    promise_ = {from, to, generation_, true};
    return true;
}

// The promised text in one of its formats, straight from the store into the memory handed
// to the clipboard.
HGLOBAL MemoWindow::Render(UINT format) const {
    if (!promise_.standing || promise_.generation != generation_) return nullptr;
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return nullptr;
    const Position from = promise_.from;
    const Position to{std::min(promise_.to.line, count - 1), promise_.to.column};
    const std::uint64_t fromByte = LayoutOf(from.line).ByteAt(from.column);
    const std::uint64_t toByte = LayoutOf(to.line).ByteAt(to.column);
    const std::uint64_t bytes = RangeBytes(*lines_, from.line, fromByte, to.line, toByte, "\r\n");
    const bool wide = format == CF_UNICODETEXT;
    const std::uint64_t size = (bytes + 1) * (wide ? sizeof(wchar_t) : 1);
    if (size > SIZE_MAX || !CopyFits(size, availableMemory())) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (!memory) return nullptr;
    void* at = GlobalLock(memory);
    if (!at) {
        GlobalFree(memory);
        return nullptr;
    }
    if (wide) {
        WideWriter writer(static_cast<wchar_t*>(at));
        ReadRange(*lines_, from.line, fromByte, to.line, toByte, "\r\n",
                  [&](std::string_view span) {
                      writer.Feed(span);
                      return true;
                  });
        *writer.Finish() = L'\0';
    } else {
        char* out = static_cast<char*>(at);
        ReadRange(*lines_, from.line, fromByte, to.line, toByte, "\r\n",
                  [&](std::string_view span) {
                      std::memcpy(out, span.data(), span.size());
                      out += span.size();
                      return true;
                  });
        *out = '\0';
    }
    GlobalUnlock(memory);
    return memory;
}

void MemoWindow::ShowCaret() {
    const std::int64_t rows = Rows();
    std::int64_t top = top_;
    if (cursor_.line < top) top = cursor_.line;
    if (cursor_.line >= top + rows) top = cursor_.line - rows + 1;
    const LineLayout& layout = LayoutOf(cursor_.line);
    // A line laid out now may be wider than the range knew.
    if (CeilPixels(layout.Width()) + 2 * kMargin - Width() > hScale_.Maximum()) SyncScrollBars();
    const std::int64_t x = layout.X(cursor_.column) / kFixedOne;
    const std::int64_t room = Width() - 2 * kMargin - 1;
    std::int64_t left = scrollX_;
    if (x < left) left = x;
    if (x > left + room) left = x - room;
    SetPlace(left, top);
}

void MemoWindow::MoveCaret(Position to, bool extend) {
    Select(extend ? anchor_ : to, to);
    ShowCaret();
}

void MemoWindow::Key(WPARAM key) {
    const bool ctrl = Down(VK_CONTROL);
    if (ctrl && key == 'C') {
        Copy();
        return;
    }
    if (ctrl && key == 'A') return SelectAll();
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return;
    struct Step {
        WPARAM key;
        CaretKey caret;
    };
    static constexpr Step steps[] = {
        {VK_LEFT, CaretKey::Left}, {VK_RIGHT, CaretKey::Right},  {VK_UP, CaretKey::Up},
        {VK_DOWN, CaretKey::Down}, {VK_PRIOR, CaretKey::PageUp}, {VK_NEXT, CaretKey::PageDown},
        {VK_HOME, CaretKey::Home}, {VK_END, CaretKey::End},
    };
    const Step* step = std::find_if(std::begin(steps), std::end(steps),
                                    [&](const Step& s) { return s.key == key; });
    if (step == std::end(steps)) return;
    const std::int64_t rows = Rows();
    // The page and the caret move together.
    if (step->caret == CaretKey::PageUp || step->caret == CaretKey::PageDown)
        SetPlace(scrollX_, top_ + (step->caret == CaretKey::PageUp ? -rows : rows));
    const Position p = MovedCaret(cursor_, step->caret, ctrl, count, rows,
                                  [this](std::int64_t line) { return Columns(line); });
    MoveCaret(p, Down(VK_SHIFT));
}

void MemoWindow::Menu(POINT screen) {
    enum { kCopyCommand = 1, kSelectAllCommand };
    HMENU menu = CreatePopupMenu();
    auto add = [&](const char* caption, UINT id, bool enabled) {
        AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), id, ToUnicode(caption).c_str());
    };
    add(memo_menu::kUndo, 100, false);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(memo_menu::kCut, 101, false);
    add(memo_menu::kCopy, kCopyCommand, HasSelection());
    add(memo_menu::kPaste, 102, false);
    add(memo_menu::kDelete, 103, false);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(memo_menu::kSelectAll, kSelectAllCommand, lines_->LineCount() > 0);
    if (screen.x == -1 && screen.y == -1) { // from the keyboard: at the caret
        screen = PointOf(cursor_);
        ClientToScreen(window_, &screen);
    }
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                                       window_, nullptr);
    DestroyMenu(menu);
    if (chosen == kCopyCommand) Copy();
    if (chosen == kSelectAllCommand) SelectAll();
}

void MemoWindow::Scroll(int bar, WORD how) {
    const bool vertical = bar == SB_VERT;
    const ScrollScale& scale = vertical ? vScale_ : hScale_;
    const std::int64_t place = vertical ? top_ : scrollX_;
    const std::int64_t line = vertical ? 1 : 20;
    const std::int64_t page = vertical ? Rows() : Width();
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
        to = scale.FromBar(si.nTrackPos); // 32 bits, unlike the message's own
        break;
    }
    case SB_TOP:
        to = 0;
        break;
    case SB_BOTTOM:
        to = scale.Maximum();
        break;
    default:
        return;
    }
    if (vertical)
        SetPlace(scrollX_, to);
    else
        SetPlace(to, top_);
}

LRESULT MemoWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETFONT:
        SetFont(reinterpret_cast<HFONT>(wParam));
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window_, &ps);
        Paint(dc, ps.rcPaint);
        EndPaint(window_, &ps);
        return 0;
    }
    case WM_SIZE:
        SyncScrollBars();
        return 0;
    case kSync:
        SyncScrollBars();
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        Scroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        // Shift turns the wheel sideways, as in an edit box.
        if (message == WM_MOUSEHWHEEL || (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT))
            SetPlace(scrollX_ + (message == WM_MOUSEHWHEEL ? 60 : -60) * notches, top_);
        else
            SetPlace(scrollX_, top_ - 3 * notches);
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
    case WM_GETOBJECT:
        if (LRESULT object = MemoAccessibleObject(window_, wParam, lParam)) return object;
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_NCDESTROY:
        ForgetMemoAccessible(window_);
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_DESTROYCLIPBOARD:
        promise_.standing = false;
        return 0;
    case WM_LBUTTONDOWN: {
        SetFocus(window_);
        SetCapture(window_);
        const Position p = PositionAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        Select(wParam & MK_SHIFT ? anchor_ : p, p);
        selecting_ = true;
        return 0;
    }
    case WM_MOUSEMOVE:
        if (selecting_) Select(anchor_, PositionAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
        return 0;
    case WM_LBUTTONUP:
        if (selecting_) ReleaseCapture();
        selecting_ = false;
        return 0;
    case WM_LBUTTONDBLCLK: {
        if (lines_->LineCount() == 0) return 0;
        const Position p = PositionAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        const std::int64_t from = std::max<std::int64_t>(0, p.column - 4096);
        const std::wstring text = Wide(LayoutOf(p.line).Text(from, p.column + 4096));
        if (text.empty()) return 0;
        const int at = static_cast<int>(
            std::min<std::int64_t>(p.column - from, std::int64_t(text.size()) - 1));
        const bool word = IsWordChar(text[static_cast<std::size_t>(at)]);
        int begin = at, end = at + 1;
        auto same = [&](int i) { return IsWordChar(text[static_cast<std::size_t>(i)]) == word; };
        while (begin > 0 && same(begin - 1))
            --begin;
        while (end < static_cast<int>(text.size()) && same(end))
            ++end;
        Select({p.line, from + begin}, {p.line, from + end});
        return 0;
    }
    case WM_KEYDOWN:
        Key(wParam);
        return 0;
    case WM_CHAR:
        return 0; // typing changes nothing
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CONTEXTMENU:
        Menu({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_SETFOCUS: {
        // The caret shows where the keys act, and that the memo has the focus.
        CreateCaret(window_, nullptr, 1, lineHeight_);
        const POINT caret = PointOf(cursor_);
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
