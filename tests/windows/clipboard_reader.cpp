// Another program pasting: writes what the clipboard gives for CF_TEXT and CF_UNICODETEXT to
// the file named by its argument, each as the size of its memory (8 bytes, little-endian;
// all ones when the format gave nothing) followed by that memory, byte for byte.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out) return 2;
    // The owner may hold the clipboard open for a moment.
    bool open = false;
    for (int i = 0; i < 100 && !(open = OpenClipboard(nullptr)); ++i)
        Sleep(50);
    if (!open) return 3;
    for (UINT format : {CF_TEXT, CF_UNICODETEXT}) {
        HANDLE data = GetClipboardData(format);
        const void* at = data ? GlobalLock(data) : nullptr;
        const std::uint64_t size = at ? GlobalSize(data) : ~std::uint64_t(0);
        std::fwrite(&size, sizeof size, 1, out);
        if (at) {
            std::fwrite(at, 1, static_cast<std::size_t>(size), out);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    std::fclose(out);
    return 0;
}
