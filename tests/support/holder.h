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

// Another program with the port open the ordinary way: no lock, maybe exclusive mode. It
// reports the line it reads and whether its exclusive mode is still set.
class Holder {
  public:
    // With `waitToRead`, it reads only after Go().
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
            mode.c_lflag |= ICANON;
            tcsetattr(fd, TCSANOW, &mode);
            if (exclusive) ioctl(fd, TIOCEXCL);
            char ready = 'r';
            if (write(report_[1], &ready, 1) != 1) _exit(1);
            char go = 0;
            if (waitToRead && read(go_[0], &go, 1) != 1) _exit(1);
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
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};
