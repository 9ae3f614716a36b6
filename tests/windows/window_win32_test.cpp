// The window as a user meets it on Windows, through the real message loop: first display, a
// start on COM3 with ticks, a stop, a re-cut, the listing, the memos' text read back through
// the clipboard, what screen readers are told and the keys that reach the controls, and the
// exit code after the window is closed. COM4 plays the device.
#include "clipboard_text.h"
#include "com_device.h"
#include "entry.h"
#include "frame_index.h"
#include "literal_cut.h"
#include "main_window.h"
#include "memo_lines.h"
#include "memo_window.h"
#include "port_discovery.h"
#include "texts.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <oleacc.h>
#include <string>
#include <vector>

namespace {

// What another program pastes: the clipboard's memory for CF_TEXT and CF_UNICODETEXT, as
// clipboard_reader (beside this program) found it. Started, then waited for without blocking
// the message loop, which must answer the reader's WM_RENDERFORMAT.
class Paste {
  public:
    Paste() {
        wchar_t self[MAX_PATH] = {}, temp[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring reader = self;
        reader = reader.substr(0, reader.find_last_of(L"\\/") + 1) + L"clipboard_reader.exe";
        GetTempPathW(MAX_PATH, temp);
        GetTempFileNameW(temp, L"clp", 0, temp);
        dump_ = temp;
        std::wstring command = L"\"" + reader + L"\" \"" + dump_ + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
    }
    ~Paste() {
        if (process_) CloseHandle(process_);
        DeleteFileW(dump_.c_str());
    }
    bool Started() const { return process_ != nullptr; }
    bool Done() const { return !process_ || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
    // The memory of each format; "(none)" for a format that gave nothing.
    std::vector<std::string> Formats() const {
        std::vector<std::string> formats;
        FILE* in = _wfopen(dump_.c_str(), L"rb");
        if (!in) return formats;
        std::uint64_t size = 0;
        while (std::fread(&size, sizeof size, 1, in) == 1) {
            if (size == ~std::uint64_t(0)) {
                formats.push_back("(none)");
                continue;
            }
            std::string bytes(static_cast<std::size_t>(size), '\0');
            if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) break;
            formats.push_back(bytes);
        }
        std::fclose(in);
        return formats;
    }

  private:
    HANDLE process_ = nullptr;
    std::wstring dump_;
};

// The two formats as they must be: the text and its terminator, nothing more.
std::vector<std::string> Exactly(const std::string& cp932) {
    const std::wstring wide = ToUnicode(cp932);
    return {cp932 + std::string(1, '\0'), std::string(reinterpret_cast<const char*>(wide.c_str()),
                                                      (wide.size() + 1) * sizeof(wchar_t))};
}

// The steps of the script, each tried at every tick of a timer of the message loop until it
// says it is done; the last one closes the window.
std::vector<std::function<bool()>> gSteps;
std::size_t gStep = 0;
int gTicks = 0;

// The memo windows whose text in sight screen readers were told changed.
std::vector<HWND> gValueChanges;
void CALLBACK ValueChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) gValueChanges.push_back(window);
}

IAccessible* ObjectOf(HWND window) {
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))))
        return nullptr;
    return accessible;
}

// A text property of a control's object, as a screen reader asks for it.
std::wstring Said(HWND window, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
    IAccessible* accessible = ObjectOf(window);
    if (!accessible) return L"(no object)";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    std::wstring said = SUCCEEDED((accessible->*get)(self, &text)) && text ? text : L"(none)";
    SysFreeString(text);
    accessible->Release();
    return said;
}

bool DoDefaultAction(HWND window) {
    IAccessible* accessible = ObjectOf(window);
    if (!accessible) return false;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    const HRESULT done = accessible->accDoDefaultAction(self);
    accessible->Release();
    return SUCCEEDED(done);
}

// The tooltip a control shows under the mouse.
std::wstring TooltipOf(HWND control) {
    wchar_t text[80] = {};
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = F1->Widget();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    SendMessageW(F1->Tooltips(), TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
    return text;
}

std::string Narrow(const std::wstring& text) {
    return FromUnicode(text).Bytes();
}

// A key typed as the user types it, through the system's input queue, over the whole text of
// a field.
void TypeOver(TEdit* field, WORD key) {
    SetForegroundWindow(F1->Widget());
    SetFocus(field->Widget());
    SendMessageW(field->Widget(), EM_SETSEL, 0, -1);
    INPUT strokes[2] = {};
    for (INPUT& k : strokes) {
        k.type = INPUT_KEYBOARD;
        k.ki.wVk = key;
    }
    strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, strokes, sizeof(INPUT)), 2u);
}

void CALLBACK RunScript(HWND, UINT, UINT_PTR, DWORD) {
    if (++gTicks > 600 || gStep >= gSteps.size()) { // 30 s: give up, and close
        if (F1) PostMessageW(F1->Widget(), WM_CLOSE, 0, 0);
        return;
    }
    if (gSteps[gStep]()) ++gStep;
}

TEST(Window, AMonitoringRunThroughTheMessageLoop) {
    int argc = 0;
    char* argv[] = {nullptr};
    TApplication app(argc, argv);
    Device device;
    ASSERT_TRUE(device.ok());
    const std::string listing = ListingLine().Bytes(); // before any scan: the prefix alone
    std::wstring copied;
    std::unique_ptr<Paste> paste;
    TStrings frameLog;
    literal::Lines big;
    std::shared_ptr<const FrameIndex> underWay;
    bool checked = false; // the check box before its key toggles it
    std::uint64_t reached = 0;
    TTimer* backlog = nullptr;
    bool backlogOn = false;
    int ticks = 0;
    constexpr int kBacklog = 200000;
    AnsiString portDefinition;
    gSteps = {
        [&] { // the first display
            if (!F1 || !IsWindowVisible(F1->Widget())) return false;
            EXPECT_EQ(LinesOf(F1->Me1), (std::vector<std::string>{"", listing + "COM3, COM4, "}));
            EXPECT_EQ(F1->Bu1->Caption(), AnsiString(texts::kStart));
            RECT client;
            GetClientRect(F1->Widget(), &client);
            EXPECT_EQ(F1->ClientWidth(), 342);
            EXPECT_EQ(F1->ClientHeight(), 374);
            wchar_t name[16] = {};
            GetClassNameW(F1->Widget(), name, 16);
            EXPECT_EQ(std::wstring(name), L"TF1");
            F1->Ed1->SetText("COM3,38400,E,8");
            F1->Bu1->Click();
            EXPECT_EQ(F1->Bu1->Caption(), AnsiString(texts::kStop));
            EXPECT_FALSE(F1->CB->Enabled());
            EXPECT_FALSE(F1->Ed2->Enabled());
            device.Send(std::string("\x02"
                                    "A"));
            return true;
        },
        [&] {
            if (F1->Me1->Lines->Count() < 1) return false;
            device.Send("BC\x03");
            return true;
        },
        [&] {
            if (F1->Me1->Lines->Count() < 2) return false;
            EXPECT_EQ(LinesOf(F1->Me1), (std::vector<std::string>{"<02>A", "BC<03>"}));
            F1->Bu1->Click(); // stop
            EXPECT_EQ(F1->Bu1->Caption(), AnsiString(texts::kStart));
            EXPECT_TRUE(F1->CB->Enabled());
            F1->CB->SetChecked(true); // the re-cut, before each token, and a fresh listing
            EXPECT_TRUE(IsWindowVisible(F1->Me2->Widget()));
            EXPECT_EQ(LinesOf(F1->Me2),
                      (std::vector<std::string>{"<02>ABC<03>", "", listing + "COM3, COM4, "}));
            F1->Me2->View()->SelectAll();
            F1->Me2->View()->Copy();
            copied = ClipboardText();
            return true;
        },
        [&] { // a re-cut of a log of many chunks, in slices of one small step each
            big.clear();
            for (int i = 0; i < 3000; ++i)
                big.push_back("<02>" + std::to_string(i) + std::string(1000, 'x'));
            F1->Me1->Clear();
            for (const std::string& line : big)
                F1->Me1->Lines->Add(line);
            F1->SetCutSlices(std::chrono::nanoseconds(0), 1024);
            F1->CB->SetChecked(false);
            underWay = F1->CutUnderWay();
            EXPECT_TRUE(underWay && !underWay->Complete());
            EXPECT_GT(F1->Me2->Lines->Count(), 0) << "no first frames from the click";
            return true;
        },
        [&] { // the script's own timer came between two slices, and so does a key
            EXPECT_EQ(F1->CutUnderWay(), underWay) << "the re-cut ran without letting a timer in";
            EXPECT_EQ(F1->Me2->Cursor(), crAppStart);
            SendMessageW(F1->Me2->Widget(), WM_SETCURSOR,
                         reinterpret_cast<WPARAM>(F1->Me2->Widget()),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_APPSTARTING));
            TypeOver(F1->Ed2, '3');
            return true;
        },
        [&] { // the key gave the re-cut up before it ended: the loop let it in between slices
            if (F1->CutUnderWay() == underWay) return false;
            EXPECT_EQ(F1->Ed2->Text(), AnsiString("3"));
            EXPECT_FALSE(underWay->Complete());
            reached = underWay->TextEnd();
            return true;
        },
        [&] { // the given-up cut read no further, and the new one ends as a whole cut
            if (F1->CutUnderWay()) return false;
            EXPECT_EQ(underWay->TextEnd(), reached) << "the given-up cut read on";
            std::vector<std::string> expected = literal::LiteralCut(big, "3", false);
            expected.push_back("");
            expected.push_back(listing + "COM3, COM4, ");
            EXPECT_TRUE(LinesOf(F1->Me2) == expected) << "the re-cut differs from a whole cut";
            EXPECT_EQ(F1->Me2->Cursor(), crDefault);
            underWay.reset();
            return true;
        },
        [&] {                         // a backlog of ticks, each asking for the next at once
            backlog = new TTimer(F1); // the form owns it
            backlog->SetInterval(1000000);
            backlog->OnTimer = [&](TObject*) {
                if (!backlogOn) return;
                if (++ticks < kBacklog) backlog->FireSoon();
            };
            backlogOn = true;
            backlog->FireSoon();
            return true;
        },
        [&] { // once the backlog runs, a key is typed into it
            if (ticks == 0) return false;
            portDefinition = F1->Ed1->Text();
            TypeOver(F1->Ed1, '7');
            return true;
        },
        [&] { // the key and this script's timer came between two ticks of the backlog
            if (F1->Ed1->Text() != AnsiString("7")) return false;
            EXPECT_LT(ticks, kBacklog) << "the key waited for the whole backlog";
            backlogOn = false;
            backlog->SetEnabled(false);
            F1->Ed1->SetText(portDefinition);
            return true;
        },
        [&] { // the widest line in pixels sets the range, not the longest in bytes
            TMemo* memo = F1->Me1;
            memo->Clear();
            memo->Lines->Add(std::string(4999, 'i'));
            memo->Lines->Add(std::string(4999, 'W'));
            MemoWindow* view = memo->View();
            view->SyncScrollBars();
            HDC dc = GetDC(memo->Widget());
            HGDIOBJ old = SelectObject(
                dc, reinterpret_cast<HFONT>(SendMessageW(memo->Widget(), WM_GETFONT, 0, 0)));
            const std::wstring wide(4999, L'W');
            SIZE size{};
            GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(memo->Widget(), dc);
            EXPECT_EQ(view->WidestLine(), size.cx);
            SetFocus(memo->Widget());
            view->Select({1, 0}, {1, 0});
            SendMessageW(memo->Widget(), WM_KEYDOWN, VK_END, 0);
            EXPECT_EQ(view->Cursor(), (MemoWindow::Position{1, 4999}));
            RECT client;
            GetClientRect(memo->Widget(), &client);
            const POINT caret = view->PointOf(view->Cursor());
            EXPECT_GE(caret.x, 0);
            EXPECT_LE(caret.x, client.right) << "the end of the wide line is out of reach";
            return true;
        },
        [&] { // what a screen reader finds in the memo, asked as Narrator asks
            TMemo* memo = F1->Me1;
            memo->Clear();
            memo->Lines->Add("first line");
            memo->Lines->Add("<02>second");
            memo->View()->SyncScrollBars();
            // The keys below toggle the check box from checked, as it was before the big re-cut.
            F1->CB->SetChecked(true);
            IAccessible* accessible = nullptr;
            const HRESULT found = AccessibleObjectFromWindow(
                memo->Widget(), static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                reinterpret_cast<void**>(&accessible));
            EXPECT_TRUE(SUCCEEDED(found) && accessible);
            if (!accessible) return true;
            VARIANT self;
            VariantInit(&self);
            self.vt = VT_I4;
            self.lVal = CHILDID_SELF;
            VARIANT role, state;
            VariantInit(&role);
            VariantInit(&state);
            EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
            EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
            EXPECT_EQ(accessible->get_accState(self, &state), S_OK);
            EXPECT_TRUE(state.lVal & STATE_SYSTEM_READONLY);
            BSTR name = nullptr, value = nullptr;
            EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
            EXPECT_TRUE(name && std::wstring(name) == ToUnicode(texts::kNameLiveLog));
            EXPECT_EQ(accessible->get_accValue(self, &value), S_OK);
            EXPECT_TRUE(value && std::wstring(value) == L"first line\r\n<02>second");
            SysFreeString(name);
            SysFreeString(value);
            // One object for the window, however often it is asked for.
            IUnknown* first = nullptr;
            IUnknown* again = nullptr;
            IAccessible* second = ObjectOf(memo->Widget());
            accessible->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first));
            if (second) second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again));
            EXPECT_TRUE(first && first == again) << "a new object for each question";
            for (IUnknown* u : {first, again})
                if (u) u->Release();
            if (second) second->Release();
            accessible->Release();
            // What the other controls are called, and the keys that reach them.
            struct Control {
                TControl* control;
                std::string name, key;
            } const controls[] = {
                {F1->Ed1, texts::kNamePortDefinition, "Alt+P"},
                {F1->Ed2, texts::kNameToken, "Alt+T"},
                {F1->CB,
                 std::string(F1->CB->Checked() ? texts::kBreakBefore : texts::kBreakAfter)
                     .substr(7),
                 "Alt+B"},
                {F1->Bu1, texts::kStart, "Alt+S"},
            };
            for (const Control& c : controls) {
                EXPECT_EQ(Narrow(Said(c.control->Widget(), &IAccessible::get_accName)), c.name);
                EXPECT_EQ(Narrow(Said(c.control->Widget(), &IAccessible::get_accKeyboardShortcut)),
                          c.key);
                // Where a sighted keyboard user finds it: the tooltip, and the description.
                EXPECT_EQ(Narrow(Said(c.control->Widget(), &IAccessible::get_accDescription)),
                          c.key);
                EXPECT_EQ(Narrow(TooltipOf(c.control->Widget())), c.key);
            }
            gValueChanges.clear();
            memo->Clear();
            return true;
        },
        [&] { // the Clear was told: the text in sight changed
            if (std::count(gValueChanges.begin(), gValueChanges.end(), F1->Me1->Widget()) == 0)
                return false;
            gValueChanges.clear();
            F1->Me1->Lines->Add("a new line");
            return true;
        },
        [&] { // and so was a new line
            if (std::count(gValueChanges.begin(), gValueChanges.end(), F1->Me1->Widget()) == 0)
                return false;
            // Lines added out of sight change nothing a reader reads there.
            TMemo* memo = F1->Me1;
            for (int i = 0; i < 200; ++i)
                memo->Lines->Add("line " + std::to_string(i));
            memo->View()->SyncScrollBars();
            memo->View()->Select({0, 0}, {0, 0});
            SendMessageW(memo->Widget(), WM_VSCROLL, SB_TOP, 0);
            memo->View()->SyncScrollBars();
            // Events come in order: once this one is heard, any of the memo's before it are.
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, F1->Widget(), OBJID_CLIENT, CHILDID_SELF);
            return true;
        },
        [&] {
            if (std::count(gValueChanges.begin(), gValueChanges.end(), F1->Widget()) == 0)
                return false;
            gValueChanges.clear();
            for (int i = 0; i < 10; ++i)
                F1->Me1->Lines->Add("more " + std::to_string(i));
            F1->Me1->View()->SyncScrollBars();
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, F1->Widget(), OBJID_CLIENT, CHILDID_SELF);
            return true;
        },
        [&] {
            if (std::count(gValueChanges.begin(), gValueChanges.end(), F1->Widget()) == 0)
                return false;
            EXPECT_EQ(std::count(gValueChanges.begin(), gValueChanges.end(), F1->Me1->Widget()), 0)
                << "lines out of sight told as a change of the text in sight";
            gValueChanges.clear();
            SendMessageW(F1->Me1->Widget(), WM_VSCROLL, SB_LINEDOWN, 0);
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, F1->Widget(), OBJID_CLIENT, CHILDID_SELF);
            return true;
        },
        [&] { // a scroll is a change of the text in sight
            if (std::count(gValueChanges.begin(), gValueChanges.end(), F1->Widget()) == 0)
                return false;
            EXPECT_EQ(std::count(gValueChanges.begin(), gValueChanges.end(), F1->Me1->Widget()), 1);
            // An object a reader still holds after its memo went answers nothing, and safely.
            auto lone = std::make_unique<TForm>();
            TMemo* gone = new TMemo(lone.get());
            gone->Lines->Add("gone");
            IAccessible* held = ObjectOf(gone->Widget());
            EXPECT_TRUE(held);
            lone.reset();
            if (held) {
                VARIANT self;
                VariantInit(&self);
                self.vt = VT_I4;
                self.lVal = CHILDID_SELF;
                BSTR value = nullptr;
                EXPECT_EQ(held->get_accValue(self, &value), CO_E_OBJNOTCONNECTED);
                SysFreeString(value);
                held->Release();
            }
            // The keys reach the fields the Tab key passes by.
            SetFocus(F1->Me1->Widget());
            PostMessageW(F1->Me1->Widget(), WM_SYSKEYDOWN, 'P', LPARAM(1) << 29);
            return true;
        },
        [&] {
            if (GetFocus() != F1->Ed1->Widget()) return false;
            DWORD from = 1, to = 0;
            SendMessageW(F1->Ed1->Widget(), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                         reinterpret_cast<LPARAM>(&to));
            EXPECT_EQ(from, 0u);
            EXPECT_EQ(to, static_cast<DWORD>(GetWindowTextLengthW(F1->Ed1->Widget())))
                << "the field's text is selected, to be typed over";
            PostMessageW(F1->Ed1->Widget(), WM_SYSKEYDOWN, 'T', LPARAM(1) << 29);
            return true;
        },
        [&] { // the default action of the button: a start
            if (GetFocus() != F1->Ed2->Widget()) return false;
            EXPECT_TRUE(DoDefaultAction(F1->Bu1->Widget()));
            return true;
        },
        [&] { // and its key: a stop
            if (F1->Bu1->Caption() != AnsiString(texts::kStop)) return false;
            PostMessageW(F1->Me1->Widget(), WM_SYSKEYDOWN, 'S', LPARAM(1) << 29);
            return true;
        },
        [&] { // the check box's key
            if (F1->Bu1->Caption() != AnsiString(texts::kStart)) return false;
            checked = F1->CB->Checked();
            PostMessageW(F1->Me1->Widget(), WM_SYSKEYDOWN, 'B', LPARAM(1) << 29);
            return true;
        },
        [&] { // and its default action
            if (F1->CB->Checked() == checked) return false;
            EXPECT_TRUE(DoDefaultAction(F1->CB->Widget()));
            return true;
        },
        [&] { return F1->CB->Checked() == checked; },
        [&] { // a copy across chunks in the temporary file, byte for byte, as CF_TEXT
            TMemo* memo = F1->Me1;
            memo->Clear();
            TStrings::Limits limits;
            limits.memoryBudget = 0;
            memo->Lines->SetLimits(limits);
            std::string expected;
            for (int i = 0; i < 300; ++i) {
                std::string line(4000 + i, static_cast<char>('a' + i % 26));
                line += "<02>" + std::to_string(i);
                memo->Lines->Add(line);
                expected += (i ? "\r\n" : "") + line;
            }
            EXPECT_GT(memo->Lines->FileBytes(), 0u);
            memo->View()->SelectAll();
            EXPECT_TRUE(memo->View()->Copy());
            EXPECT_TRUE(ClipboardBytes() == expected) << "the copied text differs";
            // Without the memory for it, a copy is refused and the clipboard keeps its text.
            MemoWindow::SetAvailableMemory([] { return std::uint64_t(1) << 20; });
            memo->View()->Select({0, 0}, {0, 3});
            EXPECT_FALSE(memo->View()->Copy());
            MemoWindow::SetAvailableMemory(nullptr);
            EXPECT_TRUE(ClipboardBytes() == expected) << "a refused copy changed the clipboard";
            return true;
        },
        [&] { // copies of the log and of the frame view, then Start and a re-cut
            TMemo* memo = F1->Me1;
            memo->Clear();
            memo->Lines->Add(listing + "COM3, COM4, "); // double-byte characters
            memo->Lines->Add("<02>ABC<03>");
            memo->View()->SelectAll();
            EXPECT_TRUE(memo->View()->Copy());
            memo->Clear(); // Start
            memo->Lines->Add("new");
            paste = std::make_unique<Paste>();
            EXPECT_TRUE(paste->Started());
            return true;
        },
        [&] {
            if (!paste->Done()) return false;
            EXPECT_TRUE(paste->Formats() == Exactly(listing + "COM3, COM4, \r\n<02>ABC<03>"))
                << "the copy of the log, pasted after Start, differs";
            frameLog.Add("<02>A<03><02>B" + listing + "<03>");
            TMemo* frames = F1->Me2;
            frames->Clear();
            frames->Lines->AddFrames(FrameIndex::Cut(frameLog, frameLog.Count(), "<03>", false));
            frames->View()->SelectAll();
            EXPECT_TRUE(frames->View()->Copy());
            frames->Clear(); // a re-cut, then Start
            frames->Lines->AddFrames(FrameIndex::Cut(frameLog, frameLog.Count(), "<02>", true));
            frameLog.Clear();
            paste = std::make_unique<Paste>();
            return true;
        },
        [&] {
            if (!paste->Done()) return false;
            EXPECT_TRUE(paste->Formats() == Exactly("<02>A<03>\r\n<02>B" + listing + "<03>\r\n"))
                << "the copy of the frame view, pasted after a re-cut and Start, differs";
            paste.reset();
            return true;
        },
        [&] {
            PostMessageW(F1->Widget(), WM_CLOSE, 0, 0);
            return true;
        },
    };
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, ValueChanged,
                        GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    UINT_PTR timer = SetTimer(nullptr, 0, 50, RunScript);
    const int exitCode = ProgramEntry(F1);
    KillTimer(nullptr, timer);
    if (hook) UnhookWinEvent(hook);
    EXPECT_EQ(gStep, gSteps.size()) << "the script stopped at step " << gStep;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(copied, L"<02>ABC<03>\r\n\r\n" + ToUnicode(listing + "COM3, COM4, "));
    // The window is gone: the last copy was made into the clipboard as it went.
    EXPECT_TRUE(ClipboardBytes() == "<02>A<03>\r\n<02>B" + listing + "<03>\r\n")
        << "the copy did not outlive the window";
    F1 = nullptr;
}

} // namespace
