// What a screen reader finds in a memo window on Windows, asked with WM_GETOBJECT: an MSAA
// object of a read-only text box (ROLE_SYSTEM_TEXT, STATE_SYSTEM_READONLY) whose value is the
// text in sight, read from the store when asked. Everything else (place, parent, focus,
// navigation) is the system's standard object for the window; the caret is the system caret,
// which Windows reports as OBJID_CARET on its own.
#pragma once

#include <windows.h>

// The answer to WM_GETOBJECT for the client area of a memo window, or 0 to let the system
// answer.
LRESULT MemoAccessibleObject(HWND memo, WPARAM wParam, LPARAM lParam);
