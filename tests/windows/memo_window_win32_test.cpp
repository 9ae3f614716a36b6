// The memo's window on Windows as the keys, the wheel and the menu reach it through its
// window procedure, and a handler of it that throws.
#include "clipboard_text.h"
#include "components.h"
#include "memo_window.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

void EmptyTheClipboard() {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    CloseClipboard();
}

// The menus that opened while a key was handled: where each stood on the screen.
std::vector<POINT> gMenus;
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu)) return;
    RECT box;
    GetWindowRect(menu, &box);
    gMenus.push_back({box.left, box.top});
    EndMenu();
}

class MemoWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 0;
        static char* argv[] = {nullptr};
        app = new TApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    void SetUp() override {
        form = std::make_unique<TForm>();
        form->SetClientSize(342, 374);
        form->SetPosition(100, 100);
        memo = new TMemo(form.get());
        memo->SetBounds(0, 20, 342, 354);
        ShowWindow(form->Widget(), SW_SHOWNORMAL);
        SetFocus(memo->Widget());
        view = memo->View();
        app->OnException = [this](const std::exception& e) { shown.push_back(e.what()); };
    }
    void TearDown() override {
        Hold({});
        MemoWindow::SetAvailableMemory(nullptr);
        app->OnException = nullptr;
        form.reset();
    }
    // The keys held down, as the window reads them.
    static void Hold(std::initializer_list<int> keys) {
        BYTE state[256] = {};
        for (int key : keys)
            state[key] = 0x80;
        SetKeyboardState(state);
    }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        return SendMessageW(memo->Widget(), message, wParam, lParam);
    }
    void Wheel(UINT message, int delta, WPARAM keys = 0) {
        Send(message, MAKEWPARAM(keys, static_cast<WORD>(static_cast<short>(delta))), 0);
    }

    static TApplication* app;
    std::unique_ptr<TForm> form;
    TMemo* memo = nullptr;
    MemoWindow* view = nullptr;
    std::vector<std::string> shown;
};
TApplication* MemoWindowTest::app = nullptr;

// The memo's client area as it stands: the pixels its window holds.
std::vector<DWORD> ClientPixels(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits),
                              static_cast<const DWORD*>(bits) + std::size_t(w) * std::size_t(h));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return pixels;
}

// Ticks scroll what is drawn (ScrollWindowEx) and draw only the band of new rows: what the
// window holds after each must be what painting the whole client area afresh gives.
TEST_F(MemoWindowTest, WhatTicksLeaveInTheWindowIsWhatAFreshPaintShows) {
    HWND window = memo->Widget();
    auto settle = [&] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        UpdateWindow(window);
    };
    struct Tick {
        const char* what;
        int lines;
        std::function<void()> before;
    };
    int n = 0;
    const Tick ticks[] = {
        {"the first lines", 3, nullptr},
        {"lines filling the view", 20, nullptr},
        {"one line past the end", 1, nullptr},
        {"a few lines", 4, nullptr},
        {"more than a screenful", 40, nullptr},
        {"a long line", 1, nullptr},
        {"lines with a selection", 2,
         [&] {
             view->Select({60, 3}, {65, 4});
         }},
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.what);
        if (tick.before) tick.before();
        settle();
        for (int i = 0; i < tick.lines; ++i, ++n)
            memo->Lines->Add(n == 68 ? std::string(3000, 'W')
                                     : "line " + std::to_string(n) + " <02>ABC");
        settle();
        const std::vector<DWORD> inWindow = ClientPixels(window);
        InvalidateRect(window, nullptr, TRUE);
        settle();
        EXPECT_TRUE(inWindow == ClientPixels(window)) << "the window differs from a fresh paint";
    }
}

TEST_F(MemoWindowTest, CtrlCAndCtrlInsertCopy) {
    memo->Lines->Add("first");
    memo->Lines->Add("second");
    view->SyncScrollBars();
    struct Case {
        const char* name;
        WPARAM key;
    } const cases[] = {{"Ctrl+C", 'C'}, {"Ctrl+Insert", VK_INSERT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->Select({0, 1}, {1, 3});
        EmptyTheClipboard();
        Hold({VK_CONTROL});
        Send(WM_KEYDOWN, c.key);
        Hold({});
        EXPECT_EQ(ClipboardBytes(), "irst\r\nsec");
    }
}

// A touchpad or a fine wheel sends parts of a notch: they add up; the lines per notch are the
// system's, as the user set them.
TEST_F(MemoWindowTest, TheWheelAddsUpPartsOfNotchesAndTakesTheSystemsLinesPerNotch) {
    for (int i = 0; i < 200; ++i)
        memo->Lines->Add(std::string(2000, 'x'));
    view->SyncScrollBars(true);
    view->Editor().SetPlace(1000, 100);
    UINT lines = 3, chars = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &chars, 0);
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 1, nullptr, 0);
    SystemParametersInfoW(SPI_SETWHEELSCROLLCHARS, 3, nullptr, 0);
    for (int i = 0; i < 3; ++i)
        Wheel(WM_MOUSEWHEEL, -40);
    EXPECT_EQ(view->TopLine(), 101) << "three thirds of a notch scroll a line";
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 5, nullptr, 0);
    Wheel(WM_MOUSEWHEEL, -120);
    EXPECT_EQ(view->TopLine(), 106) << "five lines a notch, as the system has it";
    Wheel(WM_MOUSEHWHEEL, 120);
    EXPECT_EQ(view->ScrollX(), 1060) << "a horizontal wheel to the right";
    Wheel(WM_MOUSEWHEEL, 120, MK_SHIFT);
    EXPECT_EQ(view->ScrollX(), 1000) << "Shift turns the wheel sideways";
    EXPECT_EQ(view->TopLine(), 106);
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, lines, nullptr, 0);
    SystemParametersInfoW(SPI_SETWHEELSCROLLCHARS, chars, nullptr, 0);
}

// Shift+F10 and the Menu key open the menu once, below the caret.
TEST_F(MemoWindowTest, TheKeyboardOpensTheMenuAtTheCaret) {
    for (int i = 0; i < 20; ++i)
        memo->Lines->Add("line " + std::to_string(i));
    view->SyncScrollBars();
    view->Editor().SetPlace(0, 0);
    view->Select({2, 3}, {2, 3});
    POINT expected = view->PointOf(view->Cursor());
    expected.y += view->LineHeight();
    ClientToScreen(memo->Widget(), &expected);
    struct Case {
        const char* name;
        int held;
        UINT down, up;
        WPARAM key;
    } const cases[] = {
        {"Shift+F10", VK_SHIFT, WM_SYSKEYDOWN, WM_SYSKEYUP, VK_F10},
        {"the Menu key", 0, WM_KEYDOWN, WM_KEYUP, VK_APPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gMenus.clear();
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseMenu);
        if (c.held) Hold({c.held});
        Send(c.down, c.key);
        Send(c.up, c.key);
        Hold({});
        // What the keys left for the loop, if anything.
        MSG message;
        for (int i = 0; i < 4; ++i) {
            Sleep(60);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        }
        KillTimer(nullptr, timer);
        ASSERT_EQ(gMenus.size(), 1u);
        EXPECT_EQ(gMenus[0].x, expected.x);
        EXPECT_EQ(gMenus[0].y, expected.y);
    }
}

void SetClipboardText(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (auto* at = static_cast<wchar_t*>(GlobalLock(memory))) {
        std::copy(text.begin(), text.end(), at);
        at[text.size()] = 0;
        GlobalUnlock(memory);
    }
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    CloseClipboard();
}

// A paste into a field of 4 characters, checked from the first characters of the clipboard's
// text alone: what fits is taken, what does not is refused whole, however long it is.
TEST_F(MemoWindowTest, AFieldTakesAPasteThatFitsAndRefusesOneThatDoesNot) {
    auto* field = new TEdit(form.get());
    field->SetBounds(211, 5, 27, 16);
    field->SetMaxLength(4);
    struct Case {
        const char* name;
        std::wstring pasted;
        std::string kept;
    } const cases[] = {
        {"a token", L"<03>", "<03>"},
        {"a megabyte", std::wstring(1 << 20, L'x'), "<03>"},
        {"five characters", L"<03>x", "<03>"},
        {"two double-byte characters", L"\x958b\x59cb", "\x8a\x4a\x8e\x6e"},
        {"three of them, six bytes", L"\x958b\x59cb\x958b", "\x8a\x4a\x8e\x6e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetClipboardText(c.pasted);
        SendMessageW(field->Widget(), EM_SETSEL, 0, -1);
        SendMessageW(field->Widget(), WM_PASTE, 0, 0);
        EXPECT_EQ(field->Text().Bytes(), c.kept);
    }
}

// A copy that runs out of memory as it is made: the error box, and the window carries on.
TEST_F(MemoWindowTest, AnExceptionInAHandlerIsShownAndTheWindowCarriesOn) {
    memo->Lines->Add("a line");
    view->SelectAll();
    MemoWindow::SetAvailableMemory([]() -> std::uint64_t { throw std::bad_alloc(); });
    Hold({VK_CONTROL});
    Send(WM_KEYDOWN, 'C');
    EXPECT_EQ(shown, std::vector<std::string>{std::bad_alloc().what()});
    MemoWindow::SetAvailableMemory(nullptr);
    EmptyTheClipboard();
    Send(WM_KEYDOWN, 'C');
    Hold({});
    EXPECT_EQ(ClipboardBytes(), "a line");
}

} // namespace
