// Another program holding a port: a child process with its own open of the device.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Another program with the port open the ordinary way: no lock, maybe exclusive mode. Its line
// reads whole lines and echoes them. It reports the line it reads and whether its exclusive
// mode is still set.
class Holder {
  public:
    // With `waitToRead`, it reads only after Go(), and tells its State() until then.
    Holder(const std::string& path, bool exclusive, bool waitToRead = false) {
        if (pipe(report_) != 0 || pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report_[0]);
            close(go_[1]);
            int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); // no wait for a carrier
            if (fd < 0) _exit(1);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            termios mode{}; // a line left raw by an earlier user would read nothing
            tcgetattr(fd, &mode);
            mode.c_lflag |= ICANON | ECHO;
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST); // the echo is what was received
            tcsetattr(fd, TCSANOW, &mode);
            if (exclusive) ioctl(fd, TIOCEXCL);
            char ready = 'r';
            if (write(report_[1], &ready, 1) != 1) _exit(1);
            for (char go = 0; waitToRead && go != 'g';) {
                if (read(go_[0], &go, 1) != 1) _exit(1);
                if (go == 's') TellState(fd);
            }
            char line[64];
            ssize_t n = read(fd, line, sizeof line - 1); // canonical: one whole line
            int still = 0;
            ioctl(fd, TIOCGEXCL, &still);
            line[n > 0 ? n : 0] = still ? 'X' : '-';
            if (write(report_[1], line, static_cast<std::size_t>(n > 0 ? n : 0) + 1) < 0) _exit(1);
            _exit(0);
        }
        close(report_[1]);
        report_[1] = -1;
        close(go_[0]);
        go_[0] = -1;
    }
    // Everything of the port as the holder sees it before it reads (waitToRead only): its
    // exclusive mode, every field of its line (echo included) and the modem lines, as text.
    std::string State() {
        const char ask = 's';
        if (write(go_[1], &ask, 1) != 1) return "";
        const std::string hex = Report(kStateSize);
        if (hex.size() != kStateSize) return "no answer";
        static const char* const kNames[] = {"exclusive", "modem", "iflag",
                                             "oflag",     "cflag", "lflag"};
        std::string state;
        for (std::size_t v = 0; v < 6; ++v)
            state += std::string(kNames[v]) + "=" + hex.substr(v * 8, 8) + " ";
        return state + "cc=" + hex.substr(48);
    }
    void Go() {
        const char go = 'g';
        if (write(go_[1], &go, 1) != 1) return;
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (report_[0] >= 0) close(report_[0]);
        if (go_[1] >= 0) close(go_[1]);
    }
    pid_t Pid() const { return pid_; }
    // Waits until the holder sleeps: after its report of being ready (and Go), in its read.
    bool Sleeping() const {
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        for (int i = 0; i < 10000; ++i) {
            if (FILE* f = std::fopen(stat.c_str(), "r")) {
                char state = 0;
                const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
                std::fclose(f);
                if (got == 1 && state == 'S') return true;
            }
            usleep(1000);
        }
        return false;
    }
    // What the holder sent through its report pipe, waiting up to ten seconds for size bytes.
    std::string Report(std::size_t size) {
        std::string got;
        pollfd p{report_[0], POLLIN, 0};
        while (got.size() < size && poll(&p, 1, 10000) == 1) {
            char buf[64];
            ssize_t n = read(report_[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    static constexpr std::size_t kStateSize = 8 * (6 + NCCS);
    // In the child after fork: nothing but system calls and plain stores.
    void TellState(int fd) const {
        unsigned values[6 + NCCS] = {};
        int exclusive = 0;
        ioctl(fd, TIOCGEXCL, &exclusive);
        int modem = 0;
        values[0] = static_cast<unsigned>(exclusive);
        values[1] = ioctl(fd, TIOCMGET, &modem) == 0 ? static_cast<unsigned>(modem) : ~0u;
        termios t{};
        tcgetattr(fd, &t);
        values[2] = t.c_iflag;
        values[3] = t.c_oflag;
        values[4] = t.c_cflag;
        values[5] = t.c_lflag;
        for (int i = 0; i < NCCS; ++i)
            values[6 + i] = t.c_cc[i];
        char text[kStateSize];
        for (std::size_t v = 0; v < 6 + NCCS; ++v)
            for (int d = 0; d < 8; ++d)
                text[v * 8 + d] = "0123456789abcdef"[(values[v] >> (28 - 4 * d)) & 15];
        if (write(report_[1], text, sizeof text) < 0) _exit(1);
    }
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};
