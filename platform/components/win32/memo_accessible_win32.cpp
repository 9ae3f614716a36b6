/*
 * Gives memo windows and other system controls an MSAA object that wraps the system's standard
 * client object. A memo's object reports itself as read-only text and takes its name and value
 * from its MemoWindow. Another control's object adds only a name and shortcut it was given, and a
 * button's default action becomes a posted click. Objects live in one map keyed by window handle.
 * A memo's first WM_GETOBJECT or the naming of a control creates its object, and the map keeps one
 * reference until ForgetMemoAccessible cuts the object off from its window and releases it.
 */
#include "memo_accessible_win32.h"

#include "memo_window.h"

#include <map>
#include <oleacc.h>
#include <string>

namespace {

// True only for a VT_I4 child id equal to CHILDID_SELF; any other variant type counts as a child
// and goes to the standard object.
bool Self(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// memo_ is fixed at construction and decides whether the object answers as a memo; view_ is
// cleared by Forget, so later callers find no memo to read.
class MemoAccessible final : public IAccessible {
  public:
    // Takes over the reference to the standard object. A memo's object answers for the memo;
    // another control's adds to its standard object only what it is told to say.
    MemoAccessible(HWND window, IAccessible* standard, MemoWindow* memo)
        : window_(window), standard_(standard), memo_(memo != nullptr), view_(memo) {}
    // Filled by SetControlName and SetControlShortcut; while empty, the standard object answers
    // instead.
    std::wstring name_, shortcut_;
    // The window went: the object answers nothing of its own to those still holding it. A
    // handle is not asked about again: the system may give it to another window.
    void Forget() {
        view_ = nullptr;
        gone_ = true;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // IUnknown and IDispatch are answered with the IAccessible pointer, which derives from
        // both, so every identity shares one reference count.
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, __uuidof(IAccessible))) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        // Reaching zero runs the private destructor, which gives back the standard object.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch: the standard object's.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        // Late-bound calls through Invoke run the standard object's methods, not the overrides
        // below.
        return standard_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
        return standard_->GetTypeInfo(i, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     UINT* bad) override {
        return standard_->Invoke(id, riid, lcid, flags, params, result, error, bad);
    }

    // IAccessible: ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // A control's own name applies only to itself and only while its window lives. Otherwise a
        // connected memo names itself from MemoWindow::Name, and everything else, a forgotten memo
        // included, falls to the standard object.
        MemoWindow* memo = Memo();
        if (!name) return E_POINTER;
        if (Self(child) && !memo_ && !name_.empty() && !gone_) return Said(name_, name);
        if (!Self(child) || !memo) return standard_->get_accName(child, name);
        *name = SysAllocString(memo->Name().c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        MemoWindow* memo = Memo();
        if (!value) return E_POINTER;
        // Only a memo has a value of its own, and only for itself. A forgotten memo reports
        // CO_E_OBJNOTCONNECTED rather than the standard object's value.
        if (!memo_) return standard_->get_accValue(child, value);
        if (!Self(child)) return E_INVALIDARG;
        if (!memo) return CO_E_OBJNOTCONNECTED;
        // The text is read from the memo at each call; nothing is kept here between calls.
        const std::wstring text = memo->TextInSight();
        *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!role) return E_POINTER;
        if (!Self(child) || !memo_) return standard_->get_accRole(child, role);
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_TEXT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (!state) return E_POINTER;
        if (!Self(child) || !memo_) return standard_->get_accState(child, state);
        // Read-only and focusable in every case; focus, visibility and enablement are read from
        // the window at each call.
        LONG s = STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE;
        if (GetFocus() == window_) s |= STATE_SYSTEM_FOCUSED;
        if (!IsWindowVisible(window_)) s |= STATE_SYSTEM_INVISIBLE;
        if (!IsWindowEnabled(window_)) s |= STATE_SYSTEM_UNAVAILABLE;
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

    // IAccessible: the standard object's.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return standard_->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        if (!text) return E_POINTER;
        // The key, where a sighted keyboard user finds it too (the tooltip).
        if (Self(child) && !shortcut_.empty() && !gone_) return Said(shortcut_, text);
        return standard_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return standard_->get_accHelp(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        if (!text) return E_POINTER;
        if (Self(child) && !shortcut_.empty() && !gone_) return Said(shortcut_, text);
        return standard_->get_accKeyboardShortcut(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        return standard_->get_accFocus(focus);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return standard_->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h,
                                          VARIANT child) override {
        return standard_->accLocation(x, y, w, h, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        // A button's (a check box's) is a click, as of the mouse: posted, so that a screen
        // reader is not held while the click's handler runs.
        if (!memo_ && Self(child) && IsButton()) {
            if (!IsWindowEnabled(window_)) return E_FAIL;
            PostMessageW(window_, BM_CLICK, 0, 0);
            return S_OK;
        }
        return standard_->accDoDefaultAction(child);
    }

  private:
    // Private, so only Release ends the object; it gives back the standard object's reference that
    // the constructor took over.
    ~MemoAccessible() { standard_->Release(); }
    bool IsButton() const {
        wchar_t name[16] = {};
        // The class name is compared without regard to case; a longer name cut to 15 characters
        // cannot equal "Button".
        return !gone_ && GetClassNameW(window_, name, 16) > 0 && lstrcmpiW(name, L"Button") == 0;
    }
    static HRESULT Said(const std::wstring& what, BSTR* out) {
        *out = SysAllocStringLen(what.data(), static_cast<UINT>(what.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // A client may hold the object after the window is gone: it then answers nothing.
    MemoWindow* Memo() const { return view_; }

    HWND window_;
    IAccessible* standard_;
    bool memo_;
    MemoWindow* view_; // the memo it answers for, until its window goes
    bool gone_ = false;
    // The creator's reference, which the map keeps and ForgetMemoAccessible gives back.
    LONG references_ = 1;
};

} // namespace

namespace {
// One object for each memo window, made at the first question, released as the window goes.
std::map<HWND, MemoAccessible*>& Objects() {
    // Built at first use; each entry's raw pointer owns one reference to its object.
    static std::map<HWND, MemoAccessible*> objects;
    return objects;
}

MemoAccessible* ObjectOf(HWND window, MemoWindow* memo) {
    // An existing entry is returned whatever memo is passed, so the first call fixes whether the
    // window answers as a memo.
    auto found = Objects().find(window);
    if (found != Objects().end()) return found->second;
    IAccessible* standard = nullptr;
    // If the standard object cannot be made, nothing is stored, and the next call tries again.
    if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&standard))) ||
        !standard)
        return nullptr;
    // find has just failed, so emplace always inserts; the new object's single reference goes to
    // the map.
    return Objects().emplace(window, new MemoAccessible(window, standard, memo)).first->second;
}

LRESULT Answer(HWND window, WPARAM wParam, LPARAM lParam, MemoWindow* memo) {
    // The object id sits in the low 32 bits of lParam and is sign-extended back to LONG, so
    // negative ids such as OBJID_CLIENT compare correctly. Any other id, OBJID_CARET for example,
    // gets 0, and the default procedure answers it.
    if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT) return 0;
    // A memo's object is made on demand. A control's object is only looked up, so a control that
    // was never named or given a shortcut gets 0 and the system's own answer.
    MemoAccessible* object = memo ? ObjectOf(window, memo) : nullptr;
    if (!memo) {
        auto found = Objects().find(window);
        if (found != Objects().end()) object = found->second;
    }
    // LresultFromObject takes its own reference for the client, and the map's reference stays.
    return object ? LresultFromObject(__uuidof(IAccessible), wParam, object) : 0;
}

} // namespace

LRESULT MemoAccessibleObject(MemoWindow* memo, WPARAM wParam, LPARAM lParam) {
    return Answer(memo->Handle(), wParam, lParam, memo);
}

LRESULT ControlAccessibleObject(HWND control, WPARAM wParam, LPARAM lParam) {
    return Answer(control, wParam, lParam, nullptr);
}

void SetControlName(HWND control, const std::wstring& name) {
    // The object is created if needed, so a name set before any WM_GETOBJECT is already there when
    // a reader first asks.
    if (MemoAccessible* object = ObjectOf(control, nullptr)) object->name_ = name;
}

void SetControlShortcut(HWND control, const std::wstring& shortcut) {
    if (MemoAccessible* object = ObjectOf(control, nullptr)) object->shortcut_ = shortcut;
}

void TellValueChanged(HWND memo) {
    // Raised for the client object itself (CHILDID_SELF), the object whose value get_accValue
    // answers.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, memo, OBJID_CLIENT, CHILDID_SELF);
}

void ForgetMemoAccessible(HWND memo) {
    auto found = Objects().find(memo);
    if (found == Objects().end()) return;
    // Forget comes before Release, so a client still holding the object finds it cut off. Release
    // drops only the map's reference, and the object lives on until clients release theirs.
    found->second->Forget();
    found->second->Release();
    // Erasing the entry means a later window given the same handle gets a new object rather than
    // this one.
    Objects().erase(found);
}
