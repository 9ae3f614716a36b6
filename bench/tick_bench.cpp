// The everyday cost of monitoring: a steady stream offered through a pseudo-terminal to the
// real window, and the same stream to a QPlainTextEdit that is appended, at the same 200 ms
// tick, the same display lines (the way the common Qt monitors show a log), in the same run.
// Each side runs in a process of its own, measured from outside through /proc while the
// stream flows and until its last bytes are shown: CPU seconds per MB received (the run time
// of every thread, from the scheduler's counts, not the wall clock), wake-ups per second (how
// often a thread of the process went to sleep and was woken), and how much resident memory
// grew per MB received. After the stream, the monitoring is stopped and the wake-ups of a
// quiet window are counted.
//
//   build/tick_bench [seconds per stream] [--xvfb] [--big=MB] [--only=NAME] [--ours] [--threads]
//
// Streams: framed text at 1, 10, 100 and 300 KB/s and random bytes at 100 KB/s, 30 s each by
// default. --xvfb runs both sides on an Xvfb of their own and counts its CPU too (the drawing
// the X server does for them); otherwise they draw off screen. --big=MB adds a burst of that
// many MB of text, as fast as the window takes it, for the growth of a big log (our side only:
// the baseline keeps all its text in its document). --only runs the streams whose name holds
// NAME ("text", "100 KB", "random"); --ours leaves the baseline out; --threads prints each
// thread's run time and wake-ups, and how much of the growth is pages of mapped files. Under
// callgrind (QUORVANE_TICK_PROFILE=1) the window's counts cover the stream and its showing alone.
#include "commapi.h"
#include "live_log.h"
#include "main_window.h"
#include "serial_port.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(what)
#endif

namespace {

using Clock = std::chrono::steady_clock;

// ---- what the device sends

// Framed text as an instrument sends it: STX, a reading, ETX, CR LF; the numbers vary.
class TextSource {
  public:
    void Fill(std::string& out, std::size_t count) {
        while (pending_.size() < count) {
            char frame[96];
            const unsigned n = seq_++;
            const int len = std::snprintf(frame, sizeof frame,
                                          "\x02T%06u,ADC=%04u,%04u,%04u,V=3.%03u,S=%s\x03\r\n", n,
                                          (n * 37) % 4096, (n * 91) % 4096, (n * 13 + 7) % 4096,
                                          (n * 7) % 1000, n % 50 == 0 ? "WARN" : "OK");
            pending_.append(frame, static_cast<std::size_t>(len));
        }
        out.assign(pending_, 0, count);
        pending_.erase(0, count);
    }

  private:
    unsigned seq_ = 0;
    std::string pending_;
};

class RandomSource {
  public:
    void Fill(std::string& out, std::size_t count) {
        out.resize(count);
        for (char& c : out) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            c = static_cast<char>(state_ >> 24);
        }
    }

  private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// ---- what is read of a process from outside

struct Sample {
    struct Thread {
        double cpu = 0;            // seconds run
        std::uint64_t wakeups = 0; // voluntary context switches
    };
    std::map<std::string, Thread> threads; // by thread id
    double residentMB = 0;
    double filesMB = 0; // of it pages of mapped files: the libraries' code as it is first run
    Clock::time_point at;
};

// What the threads alive at `to` did since `from`: a thread that ended in between takes its
// counts with it (Qt's pool threads end after half a minute idle), one that began counts whole.
Sample::Thread Since(const Sample& from, const Sample& to) {
    Sample::Thread sum;
    for (const auto& [id, t] : to.threads) {
        const auto was = from.threads.find(id);
        const Sample::Thread before = was == from.threads.end() ? Sample::Thread{} : was->second;
        sum.cpu += t.cpu - before.cpu;
        sum.wakeups += t.wakeups - std::min(t.wakeups, before.wakeups);
    }
    return sum;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

std::uint64_t Field(const std::string& status, const char* name) {
    const std::size_t at = status.find(name);
    return at == std::string::npos
               ? 0
               : std::strtoull(status.c_str() + at + std::strlen(name), nullptr, 10);
}

Sample Take(pid_t pid) {
    Sample s;
    s.at = Clock::now();
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = dir + "/" + e->d_name;
            // The scheduler's run time in nanoseconds: exact, where utime counts ticks.
            Sample::Thread& t = s.threads[e->d_name];
            t.cpu = std::strtod(ReadFile(task + "/schedstat").c_str(), nullptr) / 1e9;
            t.wakeups = Field(ReadFile(task + "/status"), "voluntary_ctxt_switches:");
        }
        closedir(d);
    }
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    s.residentMB = double(Field(status, "VmRSS:")) / 1024;
    s.filesMB = double(Field(status, "RssFile:")) / 1024;
    return s;
}

// Run time of the X server's threads, which live as long as it does.
double ServerCpu(pid_t pid) {
    double cpu = 0;
    for (const auto& [id, t] : Take(pid).threads)
        cpu += t.cpu;
    return cpu;
}

// ---- the two sides, each in a child process

enum class Side { Ours, Plain };

// One byte each way: the child says 'R' when monitoring, 'D' when it has shown everything
// after the parent's 'E', 'T' when stopped after 'S'; 'Q' ends it.
void Tell(int fd, char c) {
    while (::write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}
char Hear(int fd) {
    char c = 0;
    while (::read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

// The parent's commands as each side hears them between its events: 'E' the device has
// stopped, 'S' stop monitoring, 'Z' and 'P' start and end a profile, anything else ends the run.
class Commands {
  public:
    Commands(int in, int out, std::function<void()> stop)
        : out_(out), notifier_(in, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this, in, stop] {
            switch (Hear(in)) {
            case 'E':
                ending_ = true;
                break;
            case 'S':
                stop();
                Tell(out_, 'T');
                break;
            case 'Z':
                CALLGRIND_ZERO_STATS;
                break;
            case 'P':
                CALLGRIND_DUMP_STATS_AT("stream");
                break;
            default:
                QApplication::quit();
            }
        });
    }
    // A tick ran: one that found nothing waiting after the device stopped has shown everything.
    void Ticked(bool empty) {
        if (!ending_ || !empty) return;
        ending_ = false;
        Tell(out_, 'D');
    }

  private:
    int out_;
    QSocketNotifier notifier_;
    bool ending_ = false;
};

int RunOurs(const char* slave, int in, int out) {
    char dir[] = "/tmp/quorvane-tick-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    SetSerialDeviceDirectory(dir); // the scan at start-up finds nothing
    int argc = 1;
    char name[] = "tick_bench";
    char* argv[] = {name, nullptr};
    TApplication app(argc, argv);
    TF1 form;
    F1 = &form;
    form.DoCreate();
    form.SetVisible(true);
    std::filesystem::create_symlink(slave, std::filesystem::path(dir) / "COM9");
    Commands commands(in, out, [&] { form.Bu1->Click(); });
    form.Timer1->OnTimer = [&](TObject* sender) {
        const bool empty = QueuedBytes(PortHandle) == 0;
        form.Timer1Timer(sender);
        commands.Ticked(empty);
    };
    form.Bu1->Click();
    if (PortHandle == INVALID_HANDLE_VALUE) return 1;
    Tell(out, 'R');
    QApplication::exec();
    F1 = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}

// The display lines of what came, appended one by one.
void AppendLines(const std::vector<unsigned char>& bytes, QPlainTextEdit& edit) {
    LineRenderer renderer([&](std::string&& line) {
        edit.appendPlainText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
    });
    renderer.Feed(bytes.data(), bytes.size());
    renderer.Finish();
}

// The usual Qt monitor: bytes read as they arrive, and at each 200 ms tick the display lines
// of what came appended to a QPlainTextEdit as big as our memo.
int RunPlain(const char* slave, int in, int out) {
    int argc = 1;
    char name[] = "tick_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.resize(342, 354);
    edit.show();
    const int fd = ::open(slave, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::vector<unsigned char> received;
    QSocketNotifier arrival(fd, QSocketNotifier::Read);
    QObject::connect(&arrival, &QSocketNotifier::activated, [&] {
        unsigned char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + n);
    });
    QTimer tick;
    Commands commands(in, out, [&] {
        tick.stop();
        arrival.setEnabled(false);
        ::close(fd);
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const bool empty = received.empty();
        AppendLines(received, edit);
        received.clear();
        commands.Ticked(empty);
    });
    tick.start(200);
    Tell(out, 'R');
    return QApplication::exec();
}

struct Stream {
    const char* name;
    bool text;
    double rate;           // bytes a second; 0: as fast as the window takes them
    std::size_t total = 0; // with no rate: how many bytes
};

struct Figures {
    bool ok = false;
    double mb = 0, cpuPerMB = 0, wakeups = 0, growthPerMB = 0, xPerMB = 0, stopped = 0;
};

bool Await(int fd, char want, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) return false;
    return Hear(fd) == want;
}

// Writes what is due every 10 ms (a USB adapter hands over what it received about as often),
// or, for a burst, as fast as the terminal takes it.
std::size_t Offer(int master, const Stream& stream, double seconds) {
    TextSource text;
    RandomSource random;
    std::string chunk;
    std::size_t sent = 0;
    const auto start = Clock::now();
    for (auto next = start;; next += std::chrono::milliseconds(10)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (stream.rate > 0 ? elapsed >= seconds : sent >= stream.total) break;
        const std::size_t due = stream.rate > 0 ? std::size_t(elapsed * stream.rate) : stream.total;
        while (sent < due) {
            const std::size_t want = std::min<std::size_t>(due - sent, 1 << 16);
            if (stream.text)
                text.Fill(chunk, want);
            else
                random.Fill(chunk, want);
            std::size_t done = 0;
            while (done < chunk.size()) {
                const ssize_t n = ::write(master, chunk.data() + done, chunk.size() - done);
                if (n > 0) {
                    done += std::size_t(n);
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{master, POLLOUT, 0};
                    ::poll(&p, 1, 50);
                } else if (n < 0 && errno != EINTR) {
                    return sent + done;
                }
            }
            sent += done;
        }
        if (stream.rate > 0) std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
    }
    return sent;
}

// Under callgrind (QUORVANE_TICK_PROFILE=1), the child's counts are zeroed as the stream starts
// and dumped once it is shown, so that the dump ending in ".1" covers the stream alone. The
// child is told through its pipe: callgrind_control cannot reach a forked child.
void Profile(int out, char what) {
    if (std::getenv("QUORVANE_TICK_PROFILE")) Tell(out, what);
}

bool gThreads = false; // --threads: each thread's share, on stderr

Figures Measure(Side side, const Stream& stream, double seconds, pid_t xserver) {
    Figures f;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0) return f;
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if (grantpt(master) || unlockpt(master) || ptsname_r(master, slave, sizeof slave) ||
        pipe2(toChild, O_CLOEXEC) || pipe2(fromChild, O_CLOEXEC)) {
        for (int fd : {master, toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0) ::close(fd);
        return f;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        _exit(side == Side::Ours ? RunOurs(slave, toChild[0], fromChild[1])
                                 : RunPlain(slave, toChild[0], fromChild[1]));
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    const int in = fromChild[0], out = toChild[1];
    if (Await(in, 'R', 60)) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the first paint is no tick
        const Sample s0 = Take(pid);
        Profile(out, 'Z');
        const double x0 = xserver ? ServerCpu(xserver) : 0;
        const std::size_t sent = Offer(master, stream, seconds);
        Tell(out, 'E');
        if (Await(in, 'D', 600)) {
            Profile(out, 'P');
            const Sample s1 = Take(pid);
            const double x1 = xserver ? ServerCpu(xserver) : 0;
            f.mb = double(sent) / 1e6;
            const Sample::Thread run = Since(s0, s1);
            if (gThreads) {
                std::fprintf(stderr, "resident growth %.3f MB, of it mapped files %.3f MB\n",
                             s1.residentMB - s0.residentMB, s1.filesMB - s0.filesMB);
                for (const auto& [id, t] : s1.threads) {
                    const auto was = s0.threads.find(id);
                    const Sample::Thread b =
                        was == s0.threads.end() ? Sample::Thread{} : was->second;
                    std::fprintf(stderr, "thread %s cpu %.4f wakes %llu\n", id.c_str(),
                                 t.cpu - b.cpu, (unsigned long long)(t.wakeups - b.wakeups));
                }
            }
            f.cpuPerMB = run.cpu / f.mb;
            f.wakeups = double(run.wakeups) / std::chrono::duration<double>(s1.at - s0.at).count();
            f.growthPerMB = (s1.residentMB - s0.residentMB) / f.mb;
            f.xPerMB = (x1 - x0) / f.mb;
            Tell(out, 'S');
            if (Await(in, 'T', 60)) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const Sample q0 = Take(pid);
                std::this_thread::sleep_for(std::chrono::seconds(3));
                const Sample q1 = Take(pid);
                f.stopped = double(Since(q0, q1).wakeups) /
                            std::chrono::duration<double>(q1.at - q0.at).count();
                f.ok = true;
            }
        }
    }
    Tell(out, 'Q');
    ::close(out);
    ::close(in);
    ::close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

// An X server of our own, so that what it spends drawing for each side can be counted.
pid_t StartXvfb() {
    for (int display = 70; display < 100; ++display) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        if (std::filesystem::exists(socket)) continue;
        const std::string name = ":" + std::to_string(display);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(socket)) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            continue;
        }
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return pid;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    bool xvfb = false;
    double bigMB = 0;
    std::string only;
    bool oursOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--xvfb")
            xvfb = true;
        else if (arg.rfind("--big=", 0) == 0)
            bigMB = std::atof(arg.c_str() + 6);
        else if (arg == "--ours")
            oursOnly = true;
        else if (arg == "--threads")
            gThreads = true;
        else if (arg.rfind("--only=", 0) == 0)
            only = arg.substr(7);
        else
            seconds = std::atof(arg.c_str());
    }
    if (seconds <= 0) seconds = 30;
    pid_t xserver = 0;
    if (xvfb && !(xserver = StartXvfb())) {
        std::fprintf(stderr, "tick_bench: no Xvfb could be started\n");
        return 1;
    }
    if (!xvfb) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtime[] = "/tmp/quorvane-tick-run-XXXXXX";
    const bool ownRuntime = !std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime);
    if (ownRuntime) setenv("XDG_RUNTIME_DIR", runtime, 1);

    std::vector<Stream> streams;
    for (const Stream& s :
         {Stream{"text 1 KB/s", true, 1e3}, Stream{"text 10 KB/s", true, 10e3},
          Stream{"text 100 KB/s", true, 100e3}, Stream{"text 300 KB/s", true, 300e3},
          Stream{"random 100 KB/s", false, 100e3}})
        if (std::string(s.name).find(only) != std::string::npos) streams.push_back(s);

    std::printf("%-16s %6s | %-25s | %-21s | %-25s | %-13s%s\n", "stream", "MB",
                "CPU s per MB: ours plain", "wake-ups/s: ours plain",
                "growth MB per MB: ours plain", "stopped wake/s",
                xvfb ? " | X server s per MB: ours plain" : "");
    bool ok = true;
    for (const Stream& s : streams) {
        const Figures a = Measure(Side::Ours, s, seconds, xserver);
        const Figures b = oursOnly ? Figures{true} : Measure(Side::Plain, s, seconds, xserver);
        ok = ok && a.ok && b.ok;
        std::printf("%-16s %6.2f | %7.4f %7.4f %8.1fx | %6.1f %6.1f %7s | %6.2f %6.2f %10.1fx | "
                    "%5.1f %5.1f %s",
                    s.name, a.mb, a.cpuPerMB, b.cpuPerMB, b.cpuPerMB / a.cpuPerMB, a.wakeups,
                    b.wakeups, "", a.growthPerMB, b.growthPerMB,
                    a.growthPerMB > 0.005 ? b.growthPerMB / a.growthPerMB : 0.0, a.stopped,
                    b.stopped, (a.ok && b.ok) ? "" : " FAILED");
        if (xvfb) std::printf("  | %7.4f %7.4f", a.xPerMB, b.xPerMB);
        std::printf("\n");
        std::fflush(stdout);
    }
    if (bigMB > 0) {
        const Stream big{"text burst", true, 0, std::size_t(bigMB * 1e6)};
        const Figures a = Measure(Side::Ours, big, 0, xserver);
        ok = ok && a.ok;
        std::printf("%-16s %6.1f | %7.4f %7s %9s | %6.1f %6s %7s | %6.3f %6s %11s | %5.1f\n",
                    big.name, a.mb, a.cpuPerMB, "-", "", a.wakeups, "-", "", a.growthPerMB, "-", "",
                    a.stopped);
    }
    std::printf("(ours: the window; plain: a QPlainTextEdit appended the same lines at the same "
                "tick. CPU: all threads, until the last bytes are shown. The device writes every "
                "10 ms. Stopped: after the stream, the monitoring stopped.)\n");
    if (xserver) {
        kill(xserver, SIGTERM);
        waitpid(xserver, nullptr, 0);
    }
    if (ownRuntime) std::filesystem::remove_all(runtime);
    return ok ? 0 : 1;
}
