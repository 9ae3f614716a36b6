// What a re-cut of a big log costs the person at the window: a live log of random bytes (the
// text that packs worst) is captured, then the check box is ticked and a new token is typed,
// as a user does, with the message loop running. Measured in one run:
// - the store's resident memory per MB of log text captured;
// - the time from the click to the first screen of frames, and to the whole view;
// - the longest time the loop went without handling an event (a 1 ms timer is the probe);
// - the CPU of typing a four-character token (select all, BackSpace, four keys, 150 ms
//   apart; then select all and four keys) against the CPU of one whole re-cut.
//
//   build/resplit_bench [MB of random bytes]      (default 1000: about 2.9 GB of log text)
#include "commapi.h"
#include "components.h"
#include "live_log.h"
#include "main_window.h"
#include "memo_view.h"
#include "off_screen.h"
#include "port_discovery.h"
#include "tstrings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
// CPU seconds of the whole process, helper threads included.
double Cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The frame view is whole when it ends with the listing of a fresh scan.
bool ViewComplete(const TF1& form, const AnsiString& listing) {
    const int n = form.Me2->Lines->Count();
    return n >= 2 && form.Me2->Lines->Strings(n - 1) == listing &&
           form.Me2->Lines->Strings(n - 2).Length() == 0;
}

// Runs the loop with a 1 ms probe timer until done() holds; the longest gap between two of its
// ticks, and when first() first held.
struct Watch {
    double longestGap = 0;
    double firstAt = -1;
    double doneAt = 0;
};
Watch RunWatched(const std::function<bool()>& first, const std::function<bool()>& done) {
    Watch w;
    const auto start = Clock::now();
    auto last = start;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        w.longestGap = std::max(w.longestGap, std::chrono::duration<double>(now - last).count());
        last = now;
    });
    probe.start();
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (w.firstAt < 0 && first()) w.firstAt = Since(start);
    }
    const auto now = Clock::now();
    w.longestGap = std::max(w.longestGap, std::chrono::duration<double>(now - last).count());
    w.doneAt = Since(start);
    if (w.firstAt < 0) w.firstAt = w.doneAt;
    return w;
}

void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

} // namespace

int main(int argc, char** argv) {
    const double randomMb = argc > 1 ? std::atof(argv[1]) : 1000;
    if (!OffScreenWithoutPorts()) return 1;
    OffScreenWindow window(argv);
    TF1& form = window.form;
    QApplication::processEvents();
    form.Me1->Clear();

    // Polls of 1000 random bytes, as the live log renders them.
    const double before = Resident();
    std::mt19937_64 random(1);
    unsigned char poll[1000];
    const std::uint64_t bytes = static_cast<std::uint64_t>(randomMb * 1e6);
    auto start = Clock::now();
    for (std::uint64_t taken = 0; taken < bytes; taken += sizeof poll) {
        for (std::size_t i = 0; i < sizeof poll; i += 8) {
            const std::uint64_t r = random();
            std::memcpy(poll + i, &r, 8);
        }
        form.Me1->Lines->Add(RenderBytes(poll, sizeof poll));
    }
    QApplication::processEvents();
    const double fill = Since(start);
    const double textMb = static_cast<double>(form.Me1->Lines->TextBytes()) / 1e6;
    const double grew = Resident() - before;
    std::printf("captured %.0f MB of random bytes: %.0f MB of log text in %.1f s; resident +%.0f "
                "MB = %.3f MB per MB of text (store: %.0f MB in memory, %.0f MB in its file)\n",
                randomMb, textMb, fill, grew, grew / textMb,
                static_cast<double>(form.Me1->Lines->MemoryBytes()) / 1e6,
                static_cast<double>(form.Me1->Lines->FileBytes()) / 1e6);

    const AnsiString listing = ListingLine();
    // The first screen of frames counts once it is painted: a paint of the frame view with a
    // screenful of frames, seen when the loop comes back from it.
    struct PaintSeen : QObject {
        std::function<bool()> framesThere;
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && framesThere()) painted = true;
            return false;
        }
    } paints;
    paints.framesThere = [&] { return form.Me2->Visible() && form.Me2->Lines->Count() > 40; };
    form.Me2->View()->viewport()->installEventFilter(&paints);
    const auto framesInSight = [&] { return paints.painted; };

    // The live log measures its lines once they are there, as it does tick by tick while a
    // capture runs: given the time for that first. Then the baseline of the gaps: the loop
    // with nothing to do for a second, as loaded as the machine is.
    const auto settle = Clock::now();
    RunWatched([] { return false; }, [&] { return Since(settle) > 5.0; });
    const auto idleStart = Clock::now();
    const Watch idle = RunWatched([] { return false; }, [&] { return Since(idleStart) > 1.0; });
    std::printf("the loop doing nothing for 1 s: longest time without handling an event %.3f s "
                "(the machine's own delay)\n",
                idle.longestGap);

    // Ticking the check box: one re-cut, the click delivered through the loop.
    double cpu = Cpu();
    QTimer::singleShot(0, [&] { form.CB->SetChecked(true); });
    const Watch click = RunWatched(
        framesInSight, [&] { return form.CB->Checked() && ViewComplete(form, listing); });
    const double clickCpu = Cpu() - cpu;
    std::printf("tick the check box: first screen of frames painted after %.3f s, whole view "
                "after %.3f s (%d lines); longest time without handling an event %.3f s; CPU "
                "%.2f s\n",
                click.firstAt, click.doneAt, form.Me2->Lines->Count(), click.longestGap, clickCpu);

    // Typing "<0a>" over the token, a key every 150 ms: six edits, five of them re-cuts.
    QLineEdit* edit = form.Ed2->LineEdit();
    edit->setFocus();
    QApplication::processEvents();
    struct Keystroke {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    // The keys, a key every 150 ms, until the field reads `token` and the view is whole.
    const auto type = [&](const std::vector<Keystroke>& keys, const char* token) {
        const double cpuBefore = Cpu();
        std::size_t sent = 0;
        QTimer typist;
        typist.setInterval(150);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            if (sent < keys.size()) {
                Key(edit, keys[sent].key, keys[sent].modifiers,
                    QString::fromLatin1(keys[sent].text));
                ++sent;
            }
        });
        typist.start();
        const Watch typing = RunWatched([] { return false; },
                                        [&] {
                                            return sent == keys.size() &&
                                                   form.Ed2->Text() == token &&
                                                   ViewComplete(form, listing);
                                        });
        typist.stop();
        return std::pair{typing, Cpu() - cpuBefore};
    };
    const Keystroke selectAll = {Qt::Key_A, Qt::ControlModifier, ""};
    const auto [typing, typingCpu] = type({selectAll,
                                           {Qt::Key_Backspace, Qt::NoModifier, ""},
                                           {Qt::Key_Less, Qt::NoModifier, "<"},
                                           {Qt::Key_0, Qt::NoModifier, "0"},
                                           {Qt::Key_A, Qt::NoModifier, "a"},
                                           {Qt::Key_Greater, Qt::NoModifier, ">"}},
                                          "<0a>");
    std::printf("type \"<0a>\" over the token (6 keys, 150 ms apart): view whole %.3f s after the "
                "first key; longest time without handling an event %.3f s; CPU %.2f s = %.2f x "
                "one whole re-cut\n",
                typing.doneAt, typing.longestGap, typingCpu, typingCpu / clickCpu);
    // Typed over the selection the token is never empty: no view of the whole log as one line,
    // which the memo lays out when it is in sight, so this is the re-cuts' own share.
    const auto [over, overCpu] = type({selectAll,
                                       {Qt::Key_Less, Qt::NoModifier, "<"},
                                       {Qt::Key_0, Qt::NoModifier, "0"},
                                       {Qt::Key_B, Qt::NoModifier, "b"},
                                       {Qt::Key_Greater, Qt::NoModifier, ">"}},
                                      "<0b>");
    std::printf("type \"<0b>\" over the selected token (5 keys, 150 ms apart): view whole %.3f s "
                "after the first key; longest time without handling an event %.3f s; CPU %.2f s = "
                "%.2f x one whole re-cut\n",
                over.doneAt, over.longestGap, overCpu, overCpu / clickCpu);
    return 0;
}
