// Re-cutting big logs in the real store: a 1 GB log of frames and a 500 MB log of random
// bytes, the index built over the store against a plain count of the token (a memmem loop
// over the same text held in memory), in the same run; the memory the index adds; then, with
// the frame view showing, drawing a random frame and a click at the end of a line of more
// than 2^31 characters.
//
//   build/recut_bench [MB of frames] [MB of random bytes]      (default 1000 500)
#include "components.h"
#include "frame_index.h"
#include "live_log.h"
#include "memo_view.h"
#include "tstrings.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
double Resident() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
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

void Recut(const char* name, TStrings& store, const std::string& text, const char* token) {
    const double text_mb = static_cast<double>(store.TextBytes()) / 1e6;
    auto start = Clock::now();
    const std::uint64_t plain = CountTokens(text, token);
    const double count = Since(start);
    const double before = Resident();
    start = Clock::now();
    auto index = FrameIndex::Cut(store, store.Count(), token, false);
    const double cut = Since(start);
    const double grew = Resident() - before;
    // The store's own part: the text read back, and nothing done with it.
    start = Clock::now();
    store.ReadText(0, store.TextBytes(), [](std::string_view) { return true; });
    const double read = Since(start);
    std::printf("%s: %.0f MB of text, %lld frames (token \"%s\" %llu times)\n", name, text_mb,
                static_cast<long long>(index->Count()), token,
                static_cast<unsigned long long>(plain));
    std::printf("  re-cut %.3f s = %.0f MB/s; memmem count %.3f s = %.0f MB/s; ratio %.2f\n", cut,
                text_mb / cut, count, text_mb / count, cut / count);
    std::printf("  of which reading the store back (decompression) %.3f s = %.0f MB/s\n", read,
                text_mb / read);
    std::printf("  resident memory +%.1f MB (%.4f MB per MB of text); index %.1f MB\n", grew,
                grew / text_mb, static_cast<double>(index->MemoryBytes()) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t framesMB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const std::uint64_t randomMB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    {
        // Frames of 40 to 80 bytes: STX, a text payload, ETX.
        TStrings store;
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
        Fill(store, framesMB * 1000000, next, &text);
        Recut("frames", store, text, "<02>");
    }
    {
        TStrings store;
        std::string text;
        std::mt19937 random(2);
        Fill(
            store, randomMB * 1000000, [&] { return static_cast<unsigned char>(random()); }, &text);
        Recut("random bytes", store, text, "<02>");

        // The frame view over it: a random frame brought into sight and drawn.
        TStrings view;
        view.AddFrames(FrameIndex::Cut(store, store.Count(), "<02>", true));
        MemoView memo(&view, nullptr);
        memo.resize(800, 600);
        memo.SyncScrollBars(true);
        QImage image(memo.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        std::int64_t line = static_cast<std::int64_t>(random() % view.LineCount());
        auto start = Clock::now();
        memo.Select({line, 0}, {line, 0});
        memo.setFocus();
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(&memo, &end);
        memo.viewport()->render(&image);
        std::printf("frame view: frame %lld of %lld brought into sight and drawn in %.2f ms\n",
                    static_cast<long long>(line), static_cast<long long>(view.LineCount()),
                    Since(start) * 1e3);
    }
    {
        // One line of more than 2^31 characters: 540 MB of binary bytes without the token.
        TStrings store;
        std::mt19937 random(3);
        Fill(
            store, (std::uint64_t(1) << 31) + (1 << 20),
            [&] { return static_cast<unsigned char>(0x80 + random() % 0x80); }, nullptr);
        TStrings view;
        auto start = Clock::now();
        view.AddFrames(FrameIndex::Cut(store, store.Count(), "<none>", true));
        const double cut = Since(start);
        MemoView memo(&view, nullptr);
        memo.resize(800, 600);
        start = Clock::now();
        memo.SyncScrollBars(true);
        const double measure = Since(start);
        start = Clock::now();
        memo.setFocus();
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(&memo, &end);
        const double toEnd = Since(start);
        const QPoint caret = memo.PointOf(memo.Cursor());
        start = Clock::now();
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(caret), QPointF(caret), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(memo.viewport(), &click);
        const double clicked = Since(start);
        std::printf("a line of %llu characters, %lld pixels: cut %.2f s, measured %.2f s, End "
                    "%.3f s, a click at its end %.3f s lands on column %lld\n",
                    static_cast<unsigned long long>(view.LineLength(0)),
                    static_cast<long long>(memo.WidestLine()), cut, measure, toEnd, clicked,
                    static_cast<long long>(memo.Cursor().column));
    }
    return 0;
}
