// Re-cutting logs in the real store, each figure beside a baseline measured in the same run:
//  - the CPU of a re-cut of frames (the index and the widest line of the frame view) against a
//    plain count of the token (a memmem loop over the same text held in memory);
//  - a repaint of the frame view with one long frame in sight, not the last, against the same
//    repaint with frames of 1 KB;
//  - a repaint of a screenful of frames of 1 MB and 16 MB with nothing changed, at their start
//    and scrolled right, against frames of 1 KB;
//  - the index's memory, at rest and at its peak, for one-byte frames;
//  - the peak memory of a re-cut to one line of more than 2^31 characters, and what measuring,
//    End and a click at its end cost.
//
//   build/recut_bench [MB of frames...]      (default 12 236)
//   build/recut_bench --spilled ...           the same with the store's chunks in the file
//   build/recut_bench --only=recut|repaint|screen|onebyte|longline ...   one part alone
//   build/recut_bench --only=slices [MB of random bytes]   a re-cut in slices (default 1000)
#include "components.h"
#include "frame_index.h"
#include "live_log.h"
#include "memo_view.h"
#include "tstrings.h"
#include "widest_line.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
// CPU of the process, every thread included, in seconds.
double Cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
// Resident and peak resident memory, in MB; the peak starts again from here after ResetPeak.
double Status(const char* field) {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) kb = std::atof(line + n);
        std::fclose(f);
    }
    return kb / 1e3;
}
double Resident() {
    return Status("VmRSS:");
}
double Peak() {
    return Status("VmHWM:");
}
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

bool gSpilled = false;
void Limit(TStrings& store) {
    TStrings::Limits limits = TStrings::DefaultLimits();
    if (gSpilled) limits.memoryBudget = 0; // every closed chunk in the file
    store.SetLimits(limits);
}

// Display lines as the live log makes them, from bytes produced by `next`, until the text
// holds `total` bytes; the same text also joined in `text` when asked for.
template <class Next>
void Fill(TStrings& store, std::uint64_t total, Next next, std::string* text) {
    unsigned char poll[1000];
    while (store.TextBytes() < total) {
        for (unsigned char& b : poll)
            b = next();
        const std::string line = RenderBytes(poll, sizeof poll);
        store.Add(line);
        if (text) text->append(line);
    }
}

std::uint64_t CountTokens(const std::string& text, const std::string& token) {
    std::uint64_t n = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (const void* hit =
               memmem(at, static_cast<std::size_t>(end - at), token.data(), token.size())) {
        ++n;
        at = static_cast<const char*>(hit) + 1;
    }
    return n;
}

// Frames of 40 to 80 bytes: STX, a text payload, ETX; re-cut as the frame view does, the
// widest line measured to its end.
void RecutFrames(std::uint64_t mb) {
    TStrings log;
    Limit(log);
    std::string text;
    std::mt19937 random(1);
    std::string frame;
    std::size_t at = 0;
    auto next = [&]() -> unsigned char {
        if (at == frame.size()) {
            frame = "\x02" + std::string(38 + random() % 40, 'A' + random() % 26) + "\x03";
            at = 0;
        }
        return static_cast<unsigned char>(frame[at++]);
    };
    Fill(log, mb * 1000000, next, &text);
    const double textMB = static_cast<double>(log.TextBytes()) / 1e6;

    double cpu = Cpu();
    auto start = Clock::now();
    const std::uint64_t plain = CountTokens(text, "<02>");
    const double countWall = Since(start), countCpu = Cpu() - cpu;

    TStrings view;
    MemoView memo(&view, nullptr);
    memo.resize(800, 600);
    const double before = Resident();
    cpu = Cpu();
    start = Clock::now();
    auto index = FrameIndex::Cut(log, log.Count(), "<02>", true);
    const double cutCpu = Cpu() - cpu;
    view.AddFrames(index);
    view.Add("");
    view.Add("listing");
    memo.SyncScrollBars(true); // every line measured
    const double wall = Since(start), recutCpu = Cpu() - cpu;
    std::printf("%.0f MB of frames text%s, %lld frames (token %llu times):\n", textMB,
                gSpilled ? " (spilled)" : "", static_cast<long long>(index->Count()),
                static_cast<unsigned long long>(plain));
    std::printf("  re-cut with the widest line: CPU %.3f s (%.3f s per 10 MB; the cut alone %.3f "
                "s), wall %.3f s; memmem count CPU %.3f s, wall %.3f s; ratio %.2f\n",
                recutCpu, recutCpu / textMB * 10, cutCpu, wall, countCpu, countWall,
                recutCpu / countCpu);
    // As the window cuts: in slices of 2 MB, the frame view's widest line measured either in
    // the cut's own pass (the memo follows the cut) or in sittings that read the frames again.
    cpu = Cpu();
    FrameCut bare(log, log.Count(), "<02>", true);
    while (!bare.Step(std::uint64_t(2) << 20)) {
    }
    const double bareCpu = Cpu() - cpu;
    std::printf("  the cut alone in slices of 2 MB: CPU %.3f s, %.2f times the memmem count\n",
                bareCpu, bareCpu / countCpu);
    for (bool follow : {true, false}) {
        TStrings sliced;
        MemoView slicedMemo(&sliced, nullptr);
        slicedMemo.resize(800, 600);
        WidestLine sittings(sliced, slicedMemo.Editor().Font());
        // As the memo of the window hears of its lines.
        sliced.OnAdded = [&](std::int64_t first, std::int64_t count) {
            slicedMemo.LinesAdded(first, count);
        };
        cpu = Cpu();
        FrameCut cut(log, log.Count(), "<02>", true);
        if (follow) {
            sliced.AddFrames(cut.Index());
            while (!cut.Step(std::uint64_t(2) << 20))
                sliced.FramesGrew();
            sliced.FramesGrew();
        } else {
            while (!cut.Step(std::uint64_t(2) << 20)) {
            }
            sliced.AddFrames(cut.Index());
        }
        sliced.Add("");
        sliced.Add("listing");
        const double cutCpuSliced = Cpu() - cpu;
        if (follow)
            slicedMemo.SyncScrollBars(true); // the own lines after the frames
        else
            while (!sittings.Measure(std::uint64_t(16) << 20)) {
            }
        const double slicedCpu = Cpu() - cpu;
        std::printf("  re-cut in slices of 2 MB with the widest line %s: CPU %.3f s (the slices "
                    "%.3f s), %.2f times the memmem count; widest %lld px\n",
                    follow ? "in the cut's own pass" : "in sittings of 16 MB after it", slicedCpu,
                    cutCpuSliced, slicedCpu / countCpu,
                    static_cast<long long>(follow ? slicedMemo.WidestLine()
                                                  : CeilPixels(sittings.Width())));
    }
    // A copy of the whole frame view: one pass, against finding each line on its own.
    cpu = Cpu();
    std::uint64_t copied = 0;
    const std::int64_t last = view.LineCount() - 1;
    ReadRange(view, 0, 0, last, view.LineLength(last), "\n", [&](std::string_view span) {
        copied += span.size();
        return true;
    });
    const double onePass = Cpu() - cpu;
    cpu = Cpu();
    std::uint64_t lineByLine = 0;
    for (std::int64_t line = 0; line <= last; ++line) {
        view.ReadLine(line, 0, view.LineLength(line), [&](std::string_view span) {
            lineByLine += span.size();
            return true;
        });
        lineByLine += 1;
    }
    const double perLine = Cpu() - cpu;
    std::printf("  a copy of the whole view (%.0f MB): CPU %.3f s in one pass, %.3f s line by "
                "line (ratio %.2f)\n",
                static_cast<double>(copied) / 1e6, onePass, perLine, onePass / perLine);
    std::printf("  index %.3f MB (%.5f MB per MB of text); resident +%.1f MB; widest %lld px\n",
                static_cast<double>(index->MemoryBytes()) / 1e6,
                static_cast<double>(index->MemoryBytes()) / 1e6 / textMB, Resident() - before,
                static_cast<long long>(memo.WidestLine()));
}

// The frame view with one frame of `frameBytes` in sight, 200 frames of 1 KB before and after
// it: the time of a repaint once its layouts are made.
double Repaint(std::uint64_t frameBytes, double* firstPaint) {
    TStrings log;
    Limit(log);
    std::string small = "<02>" + std::string(1020, 'k');
    for (int i = 0; i < 200; ++i)
        log.Add(small);
    const std::string block(1 << 20, 'L');
    log.Add("<02>");
    for (std::uint64_t left = frameBytes - 4; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        log.Add(std::string_view(block).substr(0, n));
        left -= n;
    }
    for (int i = 0; i < 200; ++i)
        log.Add(small);
    TStrings view;
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    view.Add("");
    view.Add("listing");
    MemoView memo(&view, nullptr);
    memo.resize(800, 600);
    memo.SyncScrollBars(true);
    const std::int64_t frame = 201; // "" then 200 frames before it
    memo.Select({frame, 0}, {frame, 0});
    QImage image(memo.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto start = Clock::now();
    memo.viewport()->render(&image);
    *firstPaint = Since(start);
    // CPU rather than wall time: other work on the machine does not count.
    const int repaints = 50;
    const double cpu = Cpu();
    for (int i = 0; i < repaints; ++i)
        memo.viewport()->render(&image);
    return (Cpu() - cpu) / repaints;
}

// A screenful of frames of `frameBytes` each (every row a frame of its own, each in chunks of
// its own once frames pass a chunk): the CPU of a repaint with nothing changed, at the
// frames' start and scrolled right by `right` pixels.
void ScreenOfFrames(std::uint64_t frameBytes, std::int64_t right, double& atStart, double& scrolled,
                    double& atEnd) {
    TStrings log;
    Limit(log);
    const std::string block(1 << 20, 'L');
    for (int i = 0; i < 50; ++i) {
        log.Add("<02>" + std::to_string(i));
        for (std::uint64_t left = frameBytes - 6; left > 0;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            log.Add(std::string_view(block).substr(0, n));
            left -= n;
        }
    }
    TStrings view;
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    MemoView memo(&view, nullptr);
    memo.resize(800, 600);
    memo.SyncScrollBars(true);
    memo.Editor().SetPlace(0, 1);
    QImage image(memo.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const int repaints = 20;
    memo.viewport()->render(&image); // the layouts made
    double cpu = Cpu();
    for (int i = 0; i < repaints; ++i)
        memo.viewport()->render(&image);
    atStart = (Cpu() - cpu) / repaints;
    memo.Editor().SetPlace(right, 1);
    memo.viewport()->render(&image);
    cpu = Cpu();
    for (int i = 0; i < repaints; ++i)
        memo.viewport()->render(&image);
    scrolled = (Cpu() - cpu) / repaints;
    // Scrolled to the frames' end (as after End on one of them): the first repaint there.
    memo.Editor().SetPlace(INT64_MAX / 4, 1);
    cpu = Cpu();
    memo.viewport()->render(&image);
    atEnd = Cpu() - cpu;
}

void ScreensOfFrames() {
    double base = 0, baseRight = 0, baseEnd = 0;
    ScreenOfFrames(1 << 10, 2000, base, baseRight, baseEnd);
    std::printf("a screen of frames of 1 KB, nothing changed: repaint %.3f ms of CPU (the "
                "baseline), scrolled right by 2000 px %.3f ms; the first repaint at their end "
                "%.3f ms\n",
                base * 1e3, baseRight * 1e3, baseEnd * 1e3);
    for (std::uint64_t frame : {std::uint64_t(1) << 20, std::uint64_t(16) << 20}) {
        double start = 0, right = 0, end = 0;
        ScreenOfFrames(frame, 2000, start, right, end);
        std::printf("a screen of frames of %llu KB, nothing changed: repaint %.3f ms of CPU (%.2f "
                    "times the baseline), scrolled right by 2000 px %.3f ms (%.2f times); the "
                    "first repaint at their end %.1f ms (%.0f times)\n",
                    static_cast<unsigned long long>(frame >> 10), start * 1e3, start / base,
                    right * 1e3, right / baseRight, end * 1e3, end / baseEnd);
    }
}

// One-byte frames: a one-byte token that every byte is, cut before it.
void OneByteFrames(std::uint64_t mb) {
    TStrings log;
    Limit(log);
    const std::string line(1000, 'a');
    while (log.TextBytes() < mb * 1000000)
        log.Add(line);
    const double before = Resident();
    ResetPeak();
    auto index = FrameIndex::Cut(log, log.Count(), "a", true);
    const double peak = Peak() - before, rest = Resident() - before;
    const double frames = static_cast<double>(index->Count());
    std::printf("%.0f M one-byte frames: index %.4f bytes per frame (%.5f MB per MB of text); "
                "resident at the peak of the cut +%.1f MB, after it +%.1f MB\n",
                frames / 1e6, static_cast<double>(index->MemoryBytes()) / frames,
                static_cast<double>(index->MemoryBytes()) / static_cast<double>(log.TextBytes()),
                peak, rest);
}

// One line of more than 2^31 characters: binary bytes without the token.
void OneLongLine() {
    TStrings store;
    Limit(store);
    std::mt19937 random(3);
    Fill(
        store, (std::uint64_t(1) << 31) + (1 << 20),
        [&] { return static_cast<unsigned char>(0x80 + random() % 0x80); }, nullptr);
    TStrings view;
    MemoView memo(&view, nullptr);
    memo.resize(800, 600);
    const double before = Resident();
    ResetPeak();
    double cpu = Cpu();
    view.AddFrames(FrameIndex::Cut(store, store.Count(), "<none>", true));
    const double cut = Cpu() - cpu;
    cpu = Cpu();
    memo.SyncScrollBars(true);
    const double measure = Cpu() - cpu;
    cpu = Cpu();
    memo.setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&memo, &end);
    const double toEnd = Cpu() - cpu;
    const QPoint caret = memo.PointOf(memo.Cursor());
    cpu = Cpu();
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(caret), QPointF(caret), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &click);
    const double clicked = Cpu() - cpu;
    const double text = static_cast<double>(view.LineLength(0)) / 1e6;
    std::printf("a line of %llu characters, %lld pixels (%.0f MB of text), CPU: cut %.2f s, "
                "widest line %.2f s, End %.2f s (laying it out), a click at its end %.3f s lands "
                "on column %lld; resident at the peak +%.1f MB (%.4f MB per MB of text)\n",
                static_cast<unsigned long long>(view.LineLength(0)),
                static_cast<long long>(memo.WidestLine()), text, cut, measure, toEnd, clicked,
                static_cast<long long>(memo.Cursor().column), Peak() - before,
                (Peak() - before) / text);
}

// A re-cut in slices of a log of random bytes (display text about three times their size):
// the time to the first frames, the longest slice, and typing a four-character token, each
// key giving up the cut before it after its first slice, against one whole cut.
void Slices(std::uint64_t randomMB) {
    TStrings log;
    Limit(log);
    std::mt19937 random(2);
    Fill(
        log, randomMB * 3000000, [&] { return static_cast<unsigned char>(random()); }, nullptr);
    const double textMB = static_cast<double>(log.TextBytes()) / 1e6;
    const std::uint64_t slice = std::uint64_t(32) << 20;

    double cpu = Cpu();
    auto whole = FrameIndex::Cut(log, log.Count(), "<0a>", true);
    const double wholeCpu = Cpu() - cpu;

    FrameCut cut(log, log.Count(), "<0a>", true);
    auto start = Clock::now();
    cpu = Cpu();
    cut.Step(slice);
    const double first = Since(start);
    const std::int64_t shown = cut.Index()->Count();
    double longest = first;
    int slices = 1;
    while (!cut.Done()) {
        start = Clock::now();
        cut.Step(slice);
        longest = std::max(longest, Since(start));
        ++slices;
    }
    const double slicedCpu = Cpu() - cpu;
    std::printf("%.0f MB of log text, re-cut in %d slices of %llu MB: first slice %.1f ms (%lld "
                "frames to show), longest slice %.1f ms; CPU %.2f s against %.2f s for a whole "
                "cut (ratio %.2f); the same frames: %s\n",
                textMB, slices, static_cast<unsigned long long>(slice >> 20), first * 1e3,
                static_cast<long long>(shown), longest * 1e3, slicedCpu, wholeCpu,
                slicedCpu / wholeCpu, cut.Index()->Count() == whole->Count() ? "yes" : "NO");

    // Typing "<0a>": each key a new cut, the one before given up after its first slice.
    cpu = Cpu();
    for (const char* token : {"<", "<0", "<0a"}) {
        FrameCut given(log, log.Count(), token, true);
        given.Step(slice);
    }
    FrameCut typed(log, log.Count(), "<0a>", true);
    while (!typed.Step(slice)) {
    }
    const double typing = Cpu() - cpu;
    std::printf("  typing a four-character token: CPU %.2f s, %.2f times one whole cut\n", typing,
                typing / wholeCpu);
}

void Repaints() {
    double first = 0;
    const double baseline = Repaint(1 << 10, &first);
    std::printf("repaint of the frame view, frames of 1 KB: %.3f ms of CPU (the baseline)\n",
                baseline * 1e3);
    for (std::uint64_t frame : {std::uint64_t(1) << 20, std::uint64_t(256) << 20}) {
        const double repaint = Repaint(frame, &first);
        std::printf(
            "repaint with a frame of %llu KB in sight, not the last: %.3f ms of CPU, %.2f times "
            "the baseline (its first paint, laying it out, %.1f ms)\n",
            static_cast<unsigned long long>(frame >> 10), repaint * 1e3, repaint / baseline,
            first * 1e3);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--spilled") == 0)
            gSpilled = true;
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            only = argv[i] + 7;
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    const std::uint64_t randomMB = sizes.empty() ? 1000 : sizes.front();
    if (sizes.empty()) sizes = {12, 236};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    auto part = [&](const char* name) { return only.empty() || only == name; };
    if (part("recut"))
        for (std::uint64_t mb : sizes)
            RecutFrames(mb);
    if (part("repaint")) Repaints();
    if (part("screen")) ScreensOfFrames();
    if (part("onebyte")) OneByteFrames(200);
    if (part("longline")) OneLongLine();
    if (only == "slices") Slices(randomMB);
    return 0;
}
