// What the clipboard holds as text, read as a program that pastes reads it: CF_TEXT (code
// page 932) or CF_UNICODETEXT, up to its terminator.
#pragma once

#include <windows.h>

#include <string>

template <class Char> std::basic_string<Char> ClipboardAs(UINT format) {
    std::basic_string<Char> text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(format)) {
        if (const auto* at = static_cast<const Char*>(GlobalLock(data))) {
            text = at;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

inline std::string ClipboardBytes() {
    return ClipboardAs<char>(CF_TEXT);
}

inline std::wstring ClipboardText() {
    return ClipboardAs<wchar_t>(CF_UNICODETEXT);
}
