// What Start keeps of the last run, and what it costs: the live log is filled, then either a
// copy of four characters is taken (as Ctrl+C does) or the frame view is cut from it, and
// Start empties both memos as the window does. Measured in one run, each beside the same
// Start with nothing kept (the baseline):
// - the memory still in use (the allocator's count) and the temporary files' space on disk;
// - the time of Start itself.
//
//   build/start_bench [M lines of frames] [MB of random bytes]   (default 12 300)
//
// The frames fill the store in memory; the random bytes, which pack badly, are given a budget
// of 64 MB, so that most of them go to the temporary file.
#include "frame_index.h"
#include "live_log.h"
#include "tstrings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double InUse() {
    return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) / 1e6;
}

// Disk space of the files this process holds open that have no name any more: the store's
// temporary files.
double TemporaryFiles() {
    double bytes = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        char target[512];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        struct stat st;
        if (std::strstr(target, "(deleted)") && stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += static_cast<double>(st.st_blocks) * 512;
    }
    closedir(dir);
    return bytes / 1e6;
}

struct Log {
    const char* name;
    std::uint64_t lines = 0;    // of frames
    std::uint64_t randomMB = 0; // or of random bytes
};

void Fill(TStrings& me1, const Log& log) {
    std::mt19937_64 random(7);
    if (log.lines > 0) {
        // Polls of a framed protocol: STX, a payload, ETX, as the live log shows them.
        std::string line;
        for (std::uint64_t i = 0; i < log.lines; ++i) {
            line = "<02>";
            const std::uint64_t r = random();
            line.append(40 + r % 40, static_cast<char>('A' + (r >> 8) % 26));
            line += "<03>";
            me1.Add(line);
        }
        return;
    }
    unsigned char poll[1000];
    for (std::uint64_t taken = 0; taken < log.randomMB * 1000000; taken += sizeof poll) {
        for (std::size_t i = 0; i < sizeof poll; i += 8) {
            const std::uint64_t r = random();
            std::memcpy(poll + i, &r, 8);
        }
        me1.Add(RenderBytes(poll, sizeof poll));
    }
}

enum class Kept { Nothing, FourCharacters, FrameView };

double Run(const Log& log, Kept kept, double baselineStart) {
    const double before = InUse();
    auto me1 = std::make_unique<TStrings>();
    auto me2 = std::make_unique<TStrings>();
    if (log.randomMB > 0) {
        TStrings::Limits limits = TStrings::DefaultLimits();
        limits.memoryBudget = std::size_t(64) << 20;
        me1->SetLimits(limits);
    }
    Fill(*me1, log);
    const double text = static_cast<double>(me1->TextBytes()) / 1e6;
    const double filled = InUse() - before, filedBefore = TemporaryFiles();
    std::shared_ptr<const LineSource> copy;
    if (kept == Kept::FourCharacters) {
        const int line = me1->Count() / 10;   // in the file, when chunks went there
        copy = me1->Snapshot(line, line + 1); // what Ctrl+C keeps of a selection in one line
    } else if (kept == Kept::FrameView) {
        FrameCut cut(*me1, me1->Count(), "<02>", true);
        while (!cut.Step(std::uint64_t(2) << 20)) {
        }
        me2->AddFrames(cut.Index());
        me2->Add("");
        me2->Add("listing");
    }
    // Start: the frame view goes, then the live log is emptied.
    const auto start = Clock::now();
    me2->Clear();
    me1->Clear();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const char* what = kept == Kept::Nothing          ? "nothing kept (the baseline)"
                       : kept == Kept::FourCharacters ? "a copy of 4 characters held"
                                                      : "the frame view shown";
    std::printf("  %-30s: before Start %.0f MB in memory, %.0f MB of temporary file; after it "
                "%.2f MB in memory, %.2f MB of temporary file; Start %.1f ms",
                what, filled, filedBefore, InUse() - before, TemporaryFiles(), took * 1e3);
    if (baselineStart > 0) std::printf(" (%.2f times the baseline)", took / baselineStart);
    std::printf("; %.0f MB of log text\n", text);
    return took;
}

} // namespace

int main(int argc, char** argv) {
    const double millions = argc > 1 ? std::atof(argv[1]) : 12;
    const std::uint64_t randomMB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300;
    const Log logs[] = {
        {"frames", static_cast<std::uint64_t>(millions * 1e6), 0},
        {"random bytes", 0, randomMB},
    };
    for (const Log& log : logs) {
        if (log.lines > 0)
            std::printf("%.1f M lines of frames:\n", millions);
        else
            std::printf("%llu MB of random bytes, a memory budget of 64 MB:\n",
                        static_cast<unsigned long long>(log.randomMB));
        const double baseline = Run(log, Kept::Nothing, 0);
        Run(log, Kept::FourCharacters, baseline);
        Run(log, Kept::FrameView, baseline);
    }
    return 0;
}
