/*
 * Implements SpillFile and the memory queries for Windows. GetTempFileNameW makes a uniquely named
 * file, which is then reopened with no sharing and delete-on-close, so the system removes it when
 * the handle closes. The HANDLE is kept in the integer handle_, and H turns it back. Each read and
 * write gets its own offset through an OVERLAPPED from At, in pieces no larger than Piece allows.
 * Release zeroes ranges, which a sparse file can free.
 */
#include "spill_file.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

namespace {

HANDLE H(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Where in the file a transfer goes, and how much of what is left one call moves.
OVERLAPPED At(std::uint64_t offset) {
    // The structure is zeroed so that no event is set. The 64-bit offset is split into halves:
    // 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}
DWORD Piece(std::size_t left) {
    // A DWORD cannot count 4 GiB or more, so each call moves at most 1 GiB: 3 GiB left takes at
    // least three calls.
    return static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
}

std::wstring Directory(const std::string& chosen) {
    if (!chosen.empty()) {
        // The first call measures the length including the terminating null; the buffer is sized
        // for it, filled, and the null dropped. A failed measure (n 0) leaves a one-character
        // buffer that ends up empty.
        int n = MultiByteToWideChar(CP_ACP, 0, chosen.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, chosen.c_str(), -1, wide.data(), n);
        wide.resize(wide.size() - 1);
        return wide;
    }
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the null, or a needed size larger than the buffer;
    // either failure falls back to the current directory.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring(L".");
}

} // namespace

bool SpillFile::Open(const std::string& dir) {
    if (IsOpen()) return true;
    wchar_t name[MAX_PATH];
    // A unique number of 0 makes GetTempFileNameW create an empty file under the name, which
    // CREATE_ALWAYS then reopens.
    if (!GetTempFileNameW(Directory(dir).c_str(), L"qvm", 0, name)) return false;
    // Shared with no one, deleted by the system when the last handle goes, process or crash.
    HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // When reopening fails, the empty file made for the name is removed.
        DeleteFileW(name);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // Sparse, so that the space of chunks no one reads any more can be given back; a file
    // system that cannot keeps the space until the file goes.
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    return true;
}

bool SpillFile::Write(std::uint64_t offset, const char* data, std::size_t size) {
    if (!IsOpen()) return false;
    for (std::size_t done = 0; done < size;) {
        OVERLAPPED at = At(offset + done);
        DWORD written = 0;
        // A write that moves no bytes counts as failure, so the loop cannot spin without progress.
        if (!WriteFile(H(handle_), data + done, Piece(size - done), &written, &at) || !written) {
            Truncate(offset); // the disk is full: give back what part did land
            return false;
        }
        done += written;
    }
    return true;
}

bool SpillFile::Read(std::uint64_t offset, char* data, std::size_t size) const {
    if (!IsOpen()) return false;
    for (std::size_t done = 0; done < size;) {
        OVERLAPPED at = At(offset + done);
        DWORD read = 0;
        // A read that returns no bytes, as at end of file, fails the whole read instead of
        // looping.
        if (!ReadFile(H(handle_), data + done, Piece(size - done), &read, &at) || !read)
            return false;
        done += read;
    }
    return true;
}

void SpillFile::Truncate(std::uint64_t size) {
    if (!IsOpen()) return;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the current file pointer, so the pointer is moved
    // to size first.
    if (SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN)) SetEndOfFile(H(handle_));
}

void SpillFile::Release(std::uint64_t offset, std::uint64_t size) {
    if (!IsOpen() || size == 0) return;
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    // BeyondFinalZero is exclusive: offset 100 and size 50 zero bytes 100 to 149. On a sparse file
    // the range is deallocated; on any other it is written as zeros.
    zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + size);
    DWORD returned = 0;
    DeviceIoControl(H(handle_), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned,
                    nullptr);
}

std::uint64_t SpillFile::AllocatedBytes() const {
    FILE_STANDARD_INFO info{};
    if (!IsOpen() ||
        !GetFileInformationByHandleEx(H(handle_), FileStandardInfo, &info, sizeof info))
        return 0;
    // AllocationSize is the space on disk, so ranges freed in a sparse file are not counted.
    return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
}

void SpillFile::Close() {
    if (IsOpen()) CloseHandle(H(handle_));
    handle_ = kNone;
}

std::uint64_t PhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::uint64_t AvailableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // ullAvailPhys is the physical memory free now; a failed call gives 0.
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}
