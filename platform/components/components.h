// Window components in the shape the window's handlers use them: 8-bit code page 932 text
// everywhere, converted to Unicode only where it is drawn. One interface; the build chooses
// the implementation: over Qt Widgets on Linux (components.cpp), over USER32 and GDI on
// Windows (components_win32.cpp). Only the few accessors of the native objects differ.
#pragma once

#include "ansi_string.h"
#include "tstrings.h"

#ifdef _WIN32
#include "last_in_queue.h"

#include <windows.h>
#else
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#endif

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
class MemoWindow;
using NativeWidget = HWND;
// Code page 932 <-> Unicode. A character with no code page 932 form becomes "?".
std::wstring ToUnicode(std::string_view bytes);
AnsiString FromUnicode(const std::wstring& text);
#else
class QApplication;
class QCheckBox;
class QLineEdit;
class MemoView;
class QPushButton;
class QTimer;
using NativeWidget = QWidget*;
// Code page 932 <-> Unicode. A character with no code page 932 form becomes "?".
QString ToUnicode(std::string_view bytes);
AnsiString FromUnicode(const QString& text);
#endif

// The platform's exception class: what escapes a handler or the start-up is shown by
// TApplication::ShowException.
class Exception : public std::exception {
  public:
    explicit Exception(AnsiString message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    AnsiString Message;
};

class TObject {
  public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

class TForm;

class TControl : public TObject {
  public:
    virtual ~TControl();
    NativeWidget Widget() const { return widget_; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int left, int top, int width, int height);
    void SetWidth(int width);
    void SetHeight(int height);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    void SetTabStop(bool tabStop);
    // A key that reaches the control from anywhere in its window, without the Tab key: Alt and
    // the letter, whatever caption the control shows. A button or a check box is pressed; a
    // field takes the focus with its text selected; while the control is disabled the key does
    // nothing. Screen readers are told it as the control's keyboard shortcut.
    void SetAccelerator(char letter);
    // The control a screen reader names as this one's label.
    void SetLabelledBy(TControl* label);
    // What assistive technology calls the control; nothing draws it.
    AnsiString AccessibleName() const { return accessibleName_; }
    void SetAccessibleName(const AnsiString& name);

  protected:
#ifdef _WIN32
    TControl(TForm* owner, HWND widget) : widget_(widget), owner_(owner) {}
    HWND widget_;
    TForm* owner_ = nullptr;
    RECT bounds_{}; // as stored, in pixels at 96 dots per inch
#else
    explicit TControl(QWidget* widget) : widget_(widget) {}
    QPointer<QWidget> widget_;
#endif
    bool visible_ = true; // as stored, not as shown: a control of a hidden form is still Visible
    AnsiString accessibleName_;
};

// Colours as 0xRRGGBB, or with the top bit set one of the desktop's own colours, which follow
// its theme: clBtnFace is the face of buttons (COLOR_BTNFACE, 15).
using TColor = std::uint32_t;
constexpr TColor clBtnFace = 0x8000000F;

class TForm : public TControl {
  public:
    TForm();
    ~TForm() override;
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    // The font of every control that sets none of its own: a face name in code page 932 and a
    // character height in pixels.
    void SetFont(const AnsiString& name, int pixelHeight);
    void SetColor(TColor color);
    // The Tab key visits the controls in this order, skipping those that are no tab stops.
    void SetTabOrder(std::initializer_list<TControl*> order);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientSize(int width, int height);
    void SetPosition(int left, int top);
    // bsSingle with biSystemMenu and biMinimize: a fixed frame and no maximize box.
    void SetFixedFrame();

    TNotifyEvent OnCreate;
    TNotifyEvent OnResize;

    // Raised by TApplication::CreateForm once the window is completely built.
    void DoCreate();
    // The form frees the components it owns when it goes.
    void InsertComponent(TObject* component) { components_.emplace_back(component); }

  private:
    AnsiString caption_;
    std::vector<std::unique_ptr<TObject>> components_;
#ifdef _WIN32
  public:
    // The stored pixels are for 96 dots per inch: scaled to the monitor's.
    int Scale(int pixels) const;
    HFONT Font() const {
        return font_;
    }
    // The form's window procedure hands its messages here.
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The window of a control: WS_CHILD of the form, above every control made before it.
    HWND CreateChild(const wchar_t* windowClass, DWORD style, DWORD exStyle = 0);
    const std::vector<TControl*>& TabOrder() const {
        return tabOrder_;
    }
    void AddAccelerator(char key, TControl* control);
    // The tooltips of the form's controls: each control's key, where the mouse finds it.
    HWND Tooltips() const {
        return tooltips_;
    }
    void AddTooltip(HWND control, const std::wstring& text);
    // Alt and a key pressed in the window: acts on the control of that key if it is showing
    // and enabled. True when the key is a control's, acted on or not.
    bool Accelerate(WPARAM key);

  private:
    HFONT font_ = nullptr;
    std::vector<TControl*> tabOrder_;
    std::vector<std::pair<char, TControl*>> accelerators_;
    HWND tooltips_ = nullptr;
    int dpi_ = 96;
#endif
};

class TButton : public TControl {
  public:
    explicit TButton(TForm* owner);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    void Click(); // as a user's click: raises OnClick
    TNotifyEvent OnClick;

  private:
#ifndef _WIN32
    QPushButton* button() const;
#endif
    AnsiString caption_;
};

class TEdit : public TControl {
  public:
    explicit TEdit(TForm* owner);
    AnsiString Text() const;
    void SetText(const AnsiString& text);
    // In bytes of the code page 932 text, as an 8-bit platform counts them. 0: no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int bytes);
    // BorderStyle bsNone with ParentColor: the field shows in the window's own colour.
    void SetBorderless(bool borderless);
    TNotifyEvent OnChange;
#ifdef _WIN32
    bool Borderless() const {
        return borderless_;
    }
    // Whether a text may stand in the field: every character has a code page 932 form, and
    // the bytes fit MaxLength.
    bool Accepts(const std::wstring& text) const;

  private:
    bool borderless_ = false;
#else
    QLineEdit* LineEdit() const;

  private:
    QFont fitFont_; // a borderless field's font before it is narrowed to fit
#endif
    int maxLength_ = 0;
};

class TCheckBox : public TControl {
  public:
    explicit TCheckBox(TForm* owner);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    bool Checked() const;
    void SetChecked(bool checked); // raises OnClick when the state changes
    TNotifyEvent OnClick;

  private:
#ifndef _WIN32
    QCheckBox* box() const;
#endif
    AnsiString caption_;
};

// The mouse pointer over a control: its own (the memo's I-beam), or the arrow with an hourglass
// of work going on behind a window that still answers.
enum TCursor { crDefault = 0, crAppStart = -19 };

class TMemo : public TControl {
  public:
    explicit TMemo(TForm* owner);
    ~TMemo() override;
    std::unique_ptr<TStrings> Lines;
    void Clear() { Lines->Clear(); }
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);
    // While held, lines added do not scroll a view at its end; let go, the view moves to its
    // end unless the user scrolled or moved the caret meanwhile.
    void HoldPlace(bool hold);
#ifdef _WIN32
    MemoWindow* View() const {
        return view_.get();
    }

  private:
    std::unique_ptr<MemoWindow> view_;
#else
    MemoView* View() const;

  private:
#endif
    TCursor cursor_ = crDefault;
};

class TTimer : public TObject {
  public:
    explicit TTimer(TForm* owner);
    ~TTimer() override;
    bool Enabled() const { return enabled_; }
    // Enabling starts a fresh interval; disabling drops any tick not yet delivered.
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    // One extra tick as soon as the message loop has dealt with what waits (input, painting
    // and due timers first), for a handler that stopped with work left. None if the timer is
    // disabled by then.
    void FireSoon();
    TNotifyEvent OnTimer;
#ifdef _WIN32
    // WM_TIMER and the extra tick of FireSoon come to the owner form's window.
    void Message(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void Arm();
    void Tick(bool soon);
    HWND window_;
    UINT_PTR id_;
    LastInQueue soonCall_;
#else
    QTimer* Timer() const {
        return timer_;
    }

  private:
    QTimer* timer_;
#endif
    bool enabled_ = true;
    bool soon_ = false;
    int interval_ = 1000;
};

// Work continued between events, a slice at a time: Post asks the message loop for one call
// of OnRun once it has dealt with what waits (input, painting and due timers first), so the
// window answers between two slices however long the work. Cancel drops a call not yet made.
// The call is a message of the loop, never made inside an event handler: while one runs (its
// error box, say), the call waits for it to end.
class TPostedCall : public TObject {
  public:
    explicit TPostedCall(TForm* owner);
    ~TPostedCall() override;
    void Post();
    void Cancel();
    bool Pending() const { return pending_; }
    TNotifyEvent OnRun;
#ifdef _WIN32
    // The posted message (or, behind waiting input, WM_TIMER) comes to the owner form's window.
    void Message(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    LastInQueue call_;
#else
  private:
    QTimer* timer_;
#endif
    bool pending_ = false;
};

// The application object: its message loop, its main form and its error box.
class TApplication {
  public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    void Initialize() {}
    // The first form created becomes the main form. Its OnCreate has run when this returns.
    template <class Form> void CreateForm(Form*& ref) {
        auto form = std::make_unique<Form>();
        ref = form.get();
        Adopt(std::move(form));
    }
    void Run();
    // The application icon, shown in the title bar and the task bar (an XPM image).
    void SetIcon(const char* const* xpm);
    void ShowException(const std::exception& e);
    // Shows what escaped an event handler; the program carries on. Throws nothing, not even
    // when the box cannot be shown.
    void HandleException(std::exception_ptr error);

    // Replaces the error box, as with the platform's OnException event.
    std::function<void(const std::exception&)> OnException;
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
#ifndef _WIN32
    QApplication* Qt() const {
        return app_.get();
    }
#endif

  private:
    void Adopt(std::unique_ptr<TForm> form);
#ifndef _WIN32
    std::unique_ptr<QApplication> app_;
#else
    bool com_ = false;
#endif
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// Runs an event handler the way the message loop does: an exception it throws is shown and
// goes no further.
void Dispatch(const TNotifyEvent& handler, TObject* sender);
#ifdef _WIN32
// Runs a window procedure's work: an exception it throws (std::bad_alloc of a paste, say) is
// shown in the error box and goes no further into the system's code, which cannot pass it on;
// the message then gets `failed` as its result.
template <class Work> LRESULT Guarded(Work&& work, LRESULT failed = 0) {
    try {
        return work();
    } catch (...) {
        if (Application) Application->HandleException(std::current_exception());
        return failed;
    }
}
#endif
// Whether an event handler is running: a modal box it shows runs the message loop inside it.
bool InHandler();
