// Another program holding a port: a child process with its own open of the device.
#pragma once

#include <csignal>
#include <cstddef>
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
    Holder(const std::string& path, bool exclusive) {
        if (pipe(report_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report_[0]);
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
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (report_[0] >= 0) close(report_[0]);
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
};
