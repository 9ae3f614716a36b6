// What a screen reader finds in a memo window on Windows, asked with WM_GETOBJECT: an MSAA
// object of a read-only text box (ROLE_SYSTEM_TEXT, STATE_SYSTEM_READONLY) whose value is the
// text in sight, read from the store when asked, one object for the window's life, told of
// each change of that text (lines added, a Clear, a scroll). Everything else (place, parent, focus,
// navigation) is the system's standard object for the window; the caret is the system caret,
// which Windows reports as OBJID_CARET on its own.
#pragma once

#include <windows.h>

#include <string>

class MemoWindow;

// The answer to WM_GETOBJECT for the client area of a memo window, or 0 to let the system
// answer. The object answers for the memo it was made for until ForgetMemoAccessible, never
// by looking the memo up from a window handle, which the system may give to another window.
LRESULT MemoAccessibleObject(MemoWindow* memo, WPARAM wParam, LPARAM lParam);

// The system's controls (buttons, fields) answer WM_GETOBJECT with their standard object, saying
// besides what they are told to: a name, a keyboard shortcut. 0 lets the system answer.
LRESULT ControlAccessibleObject(HWND control, WPARAM wParam, LPARAM lParam);
void SetControlName(HWND control, const std::wstring& name);
void SetControlShortcut(HWND control, const std::wstring& shortcut);

// Screen readers are told that the text in sight changed.
void TellValueChanged(HWND memo);
// The window (a memo's or a control's) goes: its object answers nothing more of its own to
// those still holding it.
void ForgetMemoAccessible(HWND memo);
