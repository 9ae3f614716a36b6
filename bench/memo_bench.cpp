// The memo against QPlainTextEdit, measured in the same run: memory for a million 40-byte
// lines, the time to fill a memo with them, to append one more, to repaint; and a whole
// re-cut of a 100 MB log into 2.5 million frames with the frame view showing.
//
//   build/memo_bench [lines]        (default 1000000)
//   build/memo_bench --paste [MB]   a copy of the log pasted into the token field (200 MB)
#include "commapi.h"
#include "components.h"
#include "main_window.h"
#include "memo_view.h"
#include "off_screen.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
std::size_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A memo alone on a form that shows, placed as the window places its memos below the top row.
struct LoneMemo {
    TForm form;
    TMemo* memo;
    LoneMemo(int width, int height, int top = 20) : memo(new TMemo(&form)) {
        form.SetClientSize(width, height + top);
        memo->SetBounds(0, top, width, height);
        form.SetVisible(true);
    }
};

// A repaint of the whole view, into an image so that it is drawn now and drawn fully.
void Paint(QWidget* viewport) {
    static QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&image);
}

std::string Line(int i) { // 40 bytes, like a short frame of display text
    std::string s = "<02>FRAME " + std::to_string(1000000 + i) + " T=21 OK<03>";
    s.resize(40, '.');
    return s;
}

// Peak resident memory of the process (VmHWM), in MB; reset to the present.
double PeakResident() {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb / 1e3;
}
void ResetPeakResident() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct Figures {
    double memoryPerLine, fill, append, repaint;
};

// settle: what the memo does once the handler that added lines returns to the loop.
template <class AddLine, class Settle, class Repaint>
Figures Measure(const std::vector<std::string>& lines, AddLine add, Settle settle, Repaint repaint,
                std::size_t text) {
    const int count = static_cast<int>(lines.size());
    std::size_t before = HeapInUse();
    auto start = Clock::now();
    for (const std::string& line : lines)
        add(line);
    settle();
    double fill = Since(start);
    std::size_t used = HeapInUse() - before;
    const int appends = 1000;
    start = Clock::now();
    for (int i = 0; i < appends; ++i) {
        add(lines[static_cast<std::size_t>(i)]);
        settle();
    }
    double append = Since(start) / appends;
    const int paints = 50;
    start = Clock::now();
    for (int i = 0; i < paints; ++i)
        repaint();
    double paint = Since(start) / paints;
    return {(double(used) - double(text)) / count, fill, append, paint};
}

} // namespace

// Shows the window and gives Qt's bridge to a screen reader's bus time to come up; whether
// it did (it does only under tests/a11y/with_atspi.sh or with a screen reader running).
bool ShowAndAwaitBridge(TF1& form) {
    form.DoCreate();
    form.SetVisible(true);
    const auto start = Clock::now();
    while (!QAccessible::isActive() && Since(start) < 3)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return QAccessible::isActive();
}

// What an attached screen reader costs: ticks that append lines to a live log of 1 GB, and the
// text of one line at a random offset through the accessible text interface. Run once as it
// is and once under tests/a11y/with_atspi.sh, where Qt's bridge to the AT-SPI bus is active.
int ScreenReaderCost(int argc, char** argv) {
    if (!OffScreenWithoutPorts()) return 1;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    (void)argc;
    TF1 form;
    const bool active = ShowAndAwaitBridge(form);
    auto start = Clock::now();
    TMemo* memo = form.Me1;
    memo->Clear();
    std::string line;
    while (line.size() + 40 <= 4999)
        line += "<02>FRAME 0123456789 T=21 OK<03><0d><0a>";
    const std::uint64_t total = std::uint64_t(1) << 30;
    while (memo->Lines->TextBytes() < total)
        memo->Lines->Add(line);
    // The offsets a screen reader counts in: only the offered text is counted, a window of it
    // around the caret, however long the log; against one plain pass over the same text.
    start = Clock::now();
    std::uint64_t passed = 0;
    memo->Lines->ReadText(0, memo->Lines->TextBytes(), [&](std::string_view span) {
        passed += span.size();
        return true;
    });
    const double pass = Since(start);
    start = Clock::now();
    auto offered = [&] {
        OfferedText& o = memo->View()->Editor().Offered();
        o.Follow(memo->View()->Cursor(), false);
        return o.Span();
    };
    const std::int64_t characters = offered();
    const double firstCount = Since(start);
    for (int i = 0; i < 4000; ++i)
        memo->Lines->Add(line);
    start = Clock::now();
    const std::int64_t more = offered();
    const double nextCount = Since(start);
    std::printf("characters offered of a %.0f MB log: first count %.3f ms (%.5f times a plain "
                "pass of %.0f ms), after 4000 more lines %.3f ms (%lld, %lld characters)\n",
                static_cast<double>(passed) / 1e6, firstCount * 1e3, firstCount / pass, pass * 1e3,
                nextCount * 1e3, static_cast<long long>(characters), static_cast<long long>(more));
    memo->View()->SyncScrollBars(true);
    QApplication::processEvents();
    // A tick at 100 MB/s: 20 MB, 4000 lines of the log, then the loop's turn.
    const int ticks = 20;
    std::vector<double> times;
    for (int t = 0; t < ticks; ++t) {
        start = Clock::now();
        for (int i = 0; i < 4000; ++i)
            memo->Lines->Add(line);
        QApplication::processEvents();
        times.push_back(Since(start));
    }
    std::sort(times.begin(), times.end());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(memo->View());
    QAccessibleTextInterface* text = accessible ? accessible->textInterface() : nullptr;
    double lineTime = 0;
    const int reads = 100;
    std::srand(7);
    for (int i = 0; text && i < reads; ++i) {
        const int offset = static_cast<int>((static_cast<double>(std::rand()) / RAND_MAX) *
                                            (text->characterCount() - 1));
        int from = 0, to = 0;
        start = Clock::now();
        const QString got = text->textAtOffset(offset, QAccessible::LineBoundary, &from, &to);
        lineTime += Since(start);
        if (got.isEmpty()) std::printf("an empty line at %d\n", offset);
    }
    std::printf("screen reader bridge %s; a memo of %.0f MB: a tick adding 4000 lines (20 MB) "
                "takes %.2f ms (median of %d), %.2f ms at most; one line's text at a random "
                "offset %.3f ms\n",
                active ? "ACTIVE" : "not active",
                static_cast<double>(memo->Lines->TextBytes()) / 1e6, times[ticks / 2] * 1e3, ticks,
                times.back() * 1e3, lineTime / reads * 1e3);
    // Past 2^31 characters a reader is offered a window around the caret: the caret put on the
    // last line (the window moving with it, told), then the line at the caret.
    const std::uint64_t beyond = (std::uint64_t(1) << 31) + (std::uint64_t(1) << 24);
    while (memo->Lines->TextBytes() < beyond)
        memo->Lines->Add(line);
    memo->View()->SyncScrollBars();
    QApplication::processEvents();
    const std::int64_t last = memo->Lines->LineCount() - 1;
    start = Clock::now();
    memo->View()->Select({last, 0}, {last, 0});
    const double move = Since(start);
    int from = 0, to = 0;
    start = Clock::now();
    const QString got =
        text ? text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &from, &to)
             : QString();
    const double at = Since(start);
    std::printf("a memo of %.0f MB (past 2^31 characters): the caret to the last line, the window "
                "moved and told, %.2f ms; the line at the caret %.3f ms (%s)\n",
                static_cast<double>(memo->Lines->TextBytes()) / 1e6, move * 1e3, at * 1e3,
                got.toStdString() == line ? "the last line" : "NOT the last line");
    return 0;
}

// A screen reader listening on the AT-SPI bus (bench/screen_reader.py): when it heard a caret
// move, and the text changes it heard.
class Reader {
  public:
    bool Start() {
        process_.start("/usr/bin/python3", {QStringLiteral(SCREEN_READER)});
        return process_.waitForStarted(10000) && Await("ready", 120);
    }
    QByteArray Errors() { return process_.readAllStandardError(); }
    // Moves the caret of a memo to a place; the seconds from the move until the reader hears
    // of it, or -1.
    double HearCaret(TMemo* memo, TextPosition at, double timeout = 120) {
        const auto start = Clock::now();
        const double moved = Monotonic();
        memo->View()->Select(at, at);
        const int offset =
            QAccessible::queryAccessibleInterface(memo->View())->textInterface()->cursorPosition();
        while (Since(start) < timeout) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            out_ += process_.readAllStandardOutput();
            const QString marker = QStringLiteral("caret %1 ").arg(offset);
            for (const QString& said : QString::fromUtf8(out_).split('\n'))
                if (said.startsWith(marker)) {
                    out_.clear();
                    return said.mid(marker.size()).toDouble() - moved;
                }
        }
        return -1;
    }
    // The text changes heard since the last report: events, characters, UTF-8 bytes.
    std::array<double, 3> Heard() {
        out_.clear();
        process_.write("report\n");
        const auto start = Clock::now();
        while (Since(start) < 30) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            out_ += process_.readAllStandardOutput();
            const int at = out_.indexOf("heard ");
            const int end = at >= 0 ? out_.indexOf('\n', at) : -1;
            if (end > at) {
                const QList<QByteArray> f = out_.mid(at, end - at).split(' ');
                out_.clear();
                if (f.size() == 4) return {f[1].toDouble(), f[2].toDouble(), f[3].toDouble()};
            }
        }
        return {-1, -1, -1};
    }
    ~Reader() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
    }

  private:
    static double Monotonic() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    bool Await(const char* what, double seconds) {
        const auto start = Clock::now();
        while (Since(start) < seconds) {
            process_.waitForReadyRead(50);
            out_ += process_.readAllStandardOutput();
            if (out_.contains(what)) {
                out_.clear();
                return true;
            }
        }
        return false;
    }
    QProcess process_;
    QByteArray out_;
};

// The longest time the message loop was held while it runs: a timer of 1 ms notes the gaps.
class FreezeMeter {
  public:
    FreezeMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
            last_ = now;
        });
    }
    void Start() {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start(1);
    }
    double Stop() {
        timer_.stop();
        return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count());
    }

  private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// A re-cut, a tick and a Start on a log of the size given (2 GB by default), once with nobody
// listening and once with a screen reader listening to every text change and caret move: the
// longest time the window does not answer, the text of the changes the reader hears (what
// goes over the bus, less the few hundred bytes of each message's header), the program's peak
// memory, and the time until the reader hears the next caret move. Run under
// tests/a11y/with_atspi.sh.
int ScreenReaderSteps(int argc, char** argv) {
    if (!OffScreenWithoutPorts()) return 1;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 2048;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    TF1 form;
    if (!ShowAndAwaitBridge(form)) {
        std::printf("no screen reader bridge: run under tests/a11y/with_atspi.sh\n");
        return 1;
    }
    std::string line;
    while (line.size() + 40 <= 4999)
        line += "<02>FRAME 0123456789 T=21 OK<03><0d><0a>";
    const auto total = static_cast<std::uint64_t>(megabytes * 1048576);
    auto settle = [&] {
        for (int i = 0; i < 20 || form.CutUnderWay(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    struct Figures {
        double freeze = 0, peak = 0, delay = -1;
        std::array<double, 3> heard{};
    };
    // Each step with the memo whose caret the reader is asked to hear before and after it,
    // on its first line or its last.
    struct Step {
        const char* what;
        TMemo* caretIn;
        bool atEnd;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"re-cut replacing the view", form.Me2, false,
         [&] { form.CB->SetChecked(!form.CB->Checked()); }},
        {"tick of 20 MB, the caret at the log's end", form.Me1, true,
         [&] {
             for (int i = 0; i < 4000; ++i)
                 form.Me1->Lines->Add(line);
         }},
        {"Start (the log emptied)", form.Me2, false,
         [&] {
             form.Me2->SetVisible(false);
             form.Me1->Clear();
         }},
    };
    std::vector<Figures> figures[2];
    FreezeMeter meter;
    for (int listening = 0; listening < 2; ++listening) {
        form.Me1->Clear();
        while (form.Me1->Lines->TextBytes() < total)
            form.Me1->Lines->Add(line);
        // The frame view shows a re-cut already: the next one replaces it.
        form.CB->SetChecked(!form.CB->Checked());
        settle();
        std::unique_ptr<Reader> reader;
        if (listening) {
            reader = std::make_unique<Reader>();
            if (!reader->Start()) {
                std::printf("the screen reader did not start (pyatspi): %s\n",
                            reader->Errors().constData());
                return 1;
            }
            // The bridge sends only once it has heard of the listener: the caret is moved
            // until the reader hears it.
            form.Me1->View()->setFocus();
            bool heard = false;
            for (int i = 0; i < 100 && !heard; ++i)
                heard = reader->HearCaret(form.Me1, {0, 1 + i % 2}, 0.3) >= 0;
            if (!heard) {
                std::printf("the screen reader hears nothing\n");
                return 1;
            }
            reader->Heard();
        }
        int column = 2;
        for (const Step& step : steps) {
            // Where the caret stands for the step, heard, so that nothing before it is counted;
            // after the step, a move along the same line.
            const std::int64_t at = step.atEnd ? step.caretIn->Lines->LineCount() - 1 : 0;
            if (reader) {
                reader->HearCaret(step.caretIn, {at, column++});
                reader->Heard();
            } else {
                step.caretIn->View()->Select({at, column}, {at, column});
                ++column;
            }
            settle();
            Figures f;
            ResetPeakResident();
            const double peakBefore = PeakResident();
            meter.Start();
            QTimer::singleShot(0, step.act);
            settle();
            f.freeze = meter.Stop();
            f.peak = PeakResident() - peakBefore;
            if (reader) {
                const double heardBy = reader->HearCaret(step.caretIn, {at, column++});
                f.heard = reader->Heard();
                f.delay = heardBy;
            } else {
                ++column;
            }
            figures[listening].push_back(f);
        }
    }
    std::printf("a log of %.0f MB; nobody listening / a screen reader listening\n",
                megabytes * 1048576 / 1e6);
    std::printf("%-44s %19s %22s %19s %12s\n", "step", "freeze (s)", "text told (MB, events)",
                "peak memory (MB)", "next caret");
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Figures& quiet = figures[0][i];
        const Figures& heard = figures[1][i];
        std::printf("%-44s %8.3f / %8.3f %15.2f, %5.0f %8.0f / %8.0f %10.3f s\n", steps[i].what,
                    quiet.freeze, heard.freeze, heard.heard[2] / 1e6, heard.heard[0], quiet.peak,
                    heard.peak, heard.delay);
    }
    return 0;
}

// The first repaint of a memo whose one line is 256 MB against one whose line is a screenful:
// only what is in sight is laid out, so the two should cost about the same.
int LongLineRepaint(char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    auto firstPaint = [](std::size_t bytes) {
        LoneMemo lone(800, 400, 0);
        TMemo* memo = lone.memo;
        std::string line;
        while (line.size() < bytes)
            line += Line(static_cast<int>(line.size() / 40));
        memo->Lines->Add(line);
        line = std::string();
        memo->View()->SyncScrollBars();
        const auto start = Clock::now();
        Paint(memo->View()->viewport());
        return Since(start);
    };
    const double shortLine = firstPaint(200);
    const double longLine = firstPaint(std::size_t(256) << 20);
    std::printf("first repaint of a line of 256 MB %.3f ms, of 200 bytes %.3f ms: %.1fx\n",
                longLine * 1e3, shortLine * 1e3, longLine / shortLine);
    return 0;
}

// A copy of the whole live log (200 MB by default) pasted with Ctrl+V into the token field,
// which keeps 4 characters: the growth of the peak resident memory over the paste, against the
// size of the copied text.
int PasteIntoTheTokenField(int argc, char** argv) {
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    if (!OffScreenWithoutPorts()) return 1;
    OffScreenWindow window(argv);
    TF1& form = window.form;
    form.Me1->Clear();
    std::string line;
    for (int i = 0; line.size() + 40 <= 4000; ++i)
        line += Line(i);
    const std::size_t lines = (megabytes << 20) / (line.size() + 1);
    for (std::size_t i = 0; i < lines; ++i)
        form.Me1->Lines->Add(line);
    form.Me1->View()->SyncScrollBars(true);
    form.Me1->View()->SelectAll();
    if (!form.Me1->View()->Copy()) {
        std::printf("the copy was refused\n");
        return 1;
    }
    const double text = double(lines) * double(line.size() + 1) / 1048576.0;
    // The paste alone is measured, not the re-cut its new token starts.
    form.Ed2->OnChange = nullptr;
    form.Ed2->SetText("");
    QLineEdit* field = form.Ed2->LineEdit();
    field->setFocus();
    malloc_trim(0);
    ResetPeakResident();
    const double before = PeakResident();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field, &paste);
    const double peak = PeakResident() - before;
    std::printf("paste of a %.0f MB copy into the token field: peak memory +%.1f MB (%.2f x the "
                "text); the field holds \"%s\"\n",
                text, peak, peak / text, form.Ed2->Text().c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--paste") return PasteIntoTheTokenField(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--a11y") return ScreenReaderCost(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--a11y-steps") return ScreenReaderSteps(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--long-line") return LongLineRepaint(argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (!OffScreenWithoutPorts()) return 1;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    const std::size_t text = std::size_t(count) * 40;
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        lines.push_back(Line(i));

    Figures ours;
    {
        LoneMemo lone(342, 354);
        TMemo* memo = lone.memo;
        ours = Measure(
            lines, [&](const std::string& s) { memo->Lines->Add(s); },
            [&] { memo->View()->SyncScrollBars(); }, [&] { Paint(memo->View()->viewport()); },
            text);
    }
    Figures theirs;
    {
        QPlainTextEdit edit;
        edit.resize(342, 354);
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.setReadOnly(true);
        edit.show();
        theirs = Measure(
            lines, [&](const std::string& s) { edit.appendPlainText(QString::fromLatin1(s)); },
            [] {}, [&] { Paint(edit.viewport()); }, text);
    }
    std::printf("%d lines of 40 bytes (%.1f MB of text)\n", count, text / 1048576.0);
    std::printf("%-28s %14s %16s %8s\n", "", "TMemo", "QPlainTextEdit", "ratio");
    std::printf("%-28s %11.1f B %13.1f B %7.1fx\n", "memory per line beyond text",
                ours.memoryPerLine, theirs.memoryPerLine,
                theirs.memoryPerLine / ours.memoryPerLine);
    std::printf("%-28s %12.3f s %14.3f s %7.1fx\n", "fill", ours.fill, theirs.fill,
                theirs.fill / ours.fill);
    std::printf("%-28s %11.4f ms %13.4f ms %7.1fx\n", "append one more line", ours.append * 1e3,
                theirs.append * 1e3, theirs.append / ours.append);
    std::printf("%-28s %11.3f ms %13.3f ms %7.1fx\n", "repaint", ours.repaint * 1e3,
                theirs.repaint * 1e3, theirs.repaint / ours.repaint);
    std::printf("memory in all, TMemo: %.2f x the text + 16 B/line allowance -> %s\n",
                (text + ours.memoryPerLine * count) / double(text),
                ours.memoryPerLine * count <= 0.3 * text + 16.0 * count ? "within target" : "OVER");

    // Repaint where every line in sight is a full 4999-character display line, scrolled to the
    // middle of the lines.
    {
        LoneMemo lone(342, 354);
        TMemo* memo = lone.memo;
        std::string wide;
        while (wide.size() + 4 <= 4999)
            wide += "<02>";
        wide.resize(4999, 'A');
        for (int i = 0; i < 20000; ++i)
            memo->Lines->Add(wide);
        memo->View()->SyncScrollBars();
        QScrollBar* h = memo->View()->horizontalScrollBar();
        h->setValue(h->maximum() / 2);
        const int paints = 50;
        auto start = Clock::now();
        for (int i = 0; i < paints; ++i)
            Paint(memo->View()->viewport());
        std::printf("repaint, 4999-character lines scrolled halfway: %.3f ms\n",
                    Since(start) / paints * 1e3);
    }

    // A whole re-cut of a 100 MB log, token every 40 bytes, the frame view showing.
    {
        TF1 form;
        form.DoCreate();
        form.SetVisible(true);
        std::string frame = "<02>" + std::string(36, 'A');
        std::string line;
        for (std::size_t made = 0; made < (std::size_t(100) << 20); made += 40) {
            if (line.size() + 40 > 4999) {
                form.Me1->Lines->Add(line);
                line.clear();
            }
            line += frame;
        }
        form.Me1->Lines->Add(line);
        auto start = Clock::now();
        form.CB->SetChecked(true); // CBClick: caption, then the re-cut
        // A big log is cut a slice at a time between events: the figure is the whole cut.
        do
            QApplication::processEvents();
        while (form.CutUnderWay());
        double recut = Since(start);
        std::printf(
            "re-cut of 100 MB into %d frames, frame view shown: %.3f s (port scan included, "
            "no ports)\n",
            form.Me2->Lines->Count() - 2, recut);
    }

    // Select all and copy 500 MB of log text, and another program asking for it: the time until
    // it has the text, and the peak of resident memory it cost, per MB copied.
    {
        LoneMemo lone(342, 354);
        TMemo* memo = lone.memo;
        std::string wide;
        while (wide.size() + 40 <= 4999)
            wide += "<02>FRAME 0123456789 T=21 OK<03><0d><0a>";
        const std::size_t total = std::size_t(500) << 20;
        for (std::size_t made = 0; made < total; made += wide.size())
            memo->Lines->Add(wide);
        memo->View()->SyncScrollBars(true);
        ResetPeakResident();
        const double before = PeakResident();
        auto start = Clock::now();
        memo->View()->SelectAll();
        const bool copied = memo->View()->Copy();
        const double promised = Since(start);
        const QByteArray got = QApplication::clipboard()->mimeData()->data("text/plain");
        const double made = Since(start);
        const double mb = static_cast<double>(got.size()) / 1e6;
        const double peak = PeakResident() - before;
        std::printf("select all + copy of %.0f MB: %s in %.3f s, text made for the asking "
                    "program in %.3f s (%.0f MB/s); peak resident +%.0f MB = %.2f MB per MB\n",
                    mb, copied ? "promised" : "REFUSED", promised, made, mb / made, peak,
                    peak / mb);
    }
    return 0;
}
