/*
 * Implements SpillFile and the memory queries for POSIX systems. Open picks a directory and makes
 * a file that either has no name or loses its name at once, keeping only the descriptor in
 * handle_. Write and Read use pwrite and pread at explicit offsets, so no shared file position
 * matters. Release punches holes where the kernel offers it. The data lives only as long as the
 * descriptor, so Close or the end of the process frees it.
 */
#include "spill_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An explicit directory wins. Otherwise TMPDIR is used only when it names an existing directory,
// and /var/tmp when it does not.
std::string Directory(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const char* tmp = std::getenv("TMPDIR");
    struct stat st;
    if (tmp && *tmp && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return tmp;
    return "/var/tmp";
}

} // namespace

bool SpillFile::Open(const std::string& dir) {
    // A second Open keeps the first descriptor.
    if (IsOpen()) return true;
    const std::string where = Directory(dir);
    // No name at all: the file goes with its last descriptor.
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Opening a directory with O_TMPFILE fails where the kernel or file system lacks it, which is
    // what leads to the named fallback.
    if (fd < 0) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = where + "/quorvane-memo-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    handle_ = fd < 0 ? kNone : fd;
    return IsOpen();
}

bool SpillFile::Write(std::uint64_t offset, const char* data, std::size_t size) {
    if (!IsOpen()) return false;
    const int fd = static_cast<int>(handle_);
    // pwrite may move fewer bytes than asked, so the loop carries on from where it stopped and
    // retries an interrupted call.
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Truncating back to offset drops whatever part of this write landed; since writes go at
        // the file's end, the file ends where it did before.
        if (n <= 0) {
            Truncate(offset); // the disk is full: give back what part did land
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SpillFile::Read(std::uint64_t offset, char* data, std::size_t size) const {
    if (!IsOpen()) return false;
    const int fd = static_cast<int>(handle_);
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // End of file (n == 0) before size bytes is a failure, so a partly filled buffer is never
        // reported as read.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SpillFile::Truncate(std::uint64_t size) {
    // The result of ftruncate is discarded; Truncate cannot report failure.
    if (IsOpen()) [[maybe_unused]]
        int ignored = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
}

void SpillFile::Release(std::uint64_t offset, std::uint64_t size) {
#if defined(FALLOC_FL_PUNCH_HOLE)
    if (IsOpen() && size > 0) [[maybe_unused]]
        int ignored =
            ::fallocate(static_cast<int>(handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(offset), static_cast<off_t>(size));
#else
    (void)offset;
    (void)size;
#endif
}

std::uint64_t SpillFile::AllocatedBytes() const {
    struct stat st;
    if (!IsOpen() || ::fstat(static_cast<int>(handle_), &st) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size, so holes are not
    // counted.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void SpillFile::Close() {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    // handle_ is reset in every case, so Close may run again, as the destructor does.
    handle_ = kNone;
}

std::uint64_t PhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

std::uint64_t AvailableMemory() {
    // What the kernel reckons can be had without swapping: MemAvailable, in kB.
    FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo) return 0;
    // MemAvailable is looked for line by line, stopping at the first match; a line longer than the
    // buffer is read in pieces.
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, meminfo))
        found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    std::fclose(meminfo);
    // A kilobyte in meminfo is 1024 bytes. A kernel without MemAvailable yields 0, meaning
    // unknown.
    return found ? std::uint64_t(kb) * 1024 : 0;
}
