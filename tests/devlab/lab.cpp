/*
 * Guest-side helpers for the device lab. Lab is a lazily built singleton that opens the virtio
 * port named "devlab" and speaks a line protocol over it: each request is one line, each reply is
 * lines ended by a lone ".", and the reply's last line must start with "ok". Byte payloads travel
 * as lowercase hex. AcmBoard builds a CDC-ACM USB gadget in configfs and binds it to a UDC. It
 * exposes /dev/ttyGS0 as a raw non-blocking tty and reads usbmon text on dummy_hcd's bus, turning
 * control requests into trace-style records. MarkControl must run before Control.
 */
#include "lab.h"

#include "pty.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads the whole file and strips trailing newlines and spaces, so sysfs and procfs values compare
// as bare words; a missing file gives an empty string.
std::string ReadFileText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Opens without O_CREAT or O_TRUNC, so it only writes existing attribute files; returns true only
// when a single write took every byte.
bool WriteFileText(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Retries on EINTR; on EAGAIN from a non-blocking fd it waits up to one second for POLLOUT, then
// retries. Any other error throws, and short writes advance p until n reaches zero.
void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 1000);
                continue;
            }
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Two lowercase digits per byte, high nibble first: byte 0x3a becomes "3a".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inverse of Hex; a trailing odd digit is ignored, and a pair that is not hex makes stoi throw.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const char kGadget[] = "/sys/kernel/config/usb_gadget/quorvane";

} // namespace

bool InDeviceLab() {
    // The kernel command line of the lab's guest: a host never has it.
    return ReadFileText("/proc/cmdline").find("quorvane.devlab=1") != std::string::npos;
}

bool RunsAsOrdinaryUser() {
    return std::getenv("QUORVANE_DEVLAB_AS_USER") != nullptr;
}

// The port is opened once, on the first call; a throw from the constructor reaches that caller.
Lab& Lab::Get() {
    static Lab lab;
    return lab;
}

Lab::Lab() {
    DIR* d = ::opendir("/sys/class/virtio-ports");
    if (!d) throw std::runtime_error("no virtio ports: not in the device lab");
    // Each port's sysfs name file is compared, and the one reading "devlab" is opened read-write.
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string name = e->d_name;
        if (ReadFileText("/sys/class/virtio-ports/" + name + "/name") == "devlab")
            fd_ = ::open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC);
    }
    ::closedir(d);
    // fd_ is still -1 here when no port matched or its open failed.
    if (fd_ < 0) throw std::runtime_error("the lab's control port is missing");
}

// Writes the line plus a newline, then reads one byte at a time, collecting lines until one
// holding only "." ends the reply. EOF or a read error throws. An empty reply, or a last line not
// starting with "ok", also throws, quoting at most 60 characters of the request.
std::vector<std::string> Lab::Request(const std::string& line) {
    std::string out = line + "\n";
    WriteAll(fd_, out.data(), out.size());
    std::vector<std::string> reply;
    std::string current;
    for (;;) {
        char c;
        ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the lab's host went away");
        if (c != '\n') {
            current += c;
            continue;
        }
        if (current == ".") break;
        reply.push_back(current);
        current.clear();
    }
    // rfind with position 0 is a prefix test: "ok 12" passes, "error" does not.
    if (reply.empty() || reply.back().rfind("ok", 0) != 0)
        throw std::runtime_error("lab request '" + line.substr(0, 60) +
                                 "' failed: " + (reply.empty() ? "" : reply.back()));
    return reply;
}

void Lab::Send(const std::string& device, const std::string& bytes) {
    Request("send " + device + " " + Hex(bytes));
}

void Lab::SendBreakThen(const std::string& device, const std::string& bytes) {
    Request("break " + device + " " + Hex(bytes));
}

void Lab::Stream(const std::string& device, std::size_t total, unsigned seed) {
    Request("stream " + device + " " + std::to_string(total) + " " + std::to_string(seed));
}

void Lab::Streamed(const std::string& device) {
    Request("streamed " + device);
}

std::string Lab::Received(const std::string& device) {
    // The last line is "ok " followed by hex; dropping three characters leaves the hex, and a bare
    // "ok" gives an empty string.
    std::string reply = Request("received " + device).back();
    return Unhex(reply.size() > 3 ? reply.substr(3) : "");
}

std::size_t Lab::Mark() {
    // Same "ok " prefix; stoul throws when no number follows it.
    return std::stoul(Request("mark").back().substr(3));
}

std::vector<std::string> Lab::Trace(std::size_t mark) {
    std::vector<std::string> records = Request("trace " + std::to_string(mark));
    // Request has already checked that the final line starts with "ok", so popping it leaves only
    // trace records.
    records.pop_back(); // "ok"
    return records;
}

void Lab::UnplugAdapter() {
    Request("unplug");
}

void Lab::PlugAdapter(const std::string& serial, int usbPort) {
    Request("plug " + serial + " " + std::to_string(usbPort));
}

void Lab::Exit(int code) {
    Request("exit " + std::to_string(code));
}

// Builds one block of 65521 bytes with xorshift32, seeded from seed * 2654435761 + 1. The output
// repeats that block, XORing each repetition with its block number mod 256 so the copies differ:
// byte 65522 is block[1] ^ 1.
std::string Pattern(std::size_t total, unsigned seed) {
    constexpr std::size_t kBlock = 65521;
    std::string block(kBlock, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(seed * 2654435761u + 1u);
    // xorshift32 stays at zero forever from a zero state.
    if (x == 0) x = 1;
    for (std::size_t i = 0; i < kBlock; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = static_cast<char>(x & 0xFF);
    }
    std::string out(total, '\0');
    for (std::size_t i = 0; i < total; ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(block[i % kBlock]) ^
                                   static_cast<unsigned char>(i / kBlock % 256));
    return out;
}

// mkdir results are ignored because the directories may already exist. ok_ turns false if any
// attribute write or the config symlink fails; EEXIST is accepted. The serial is written before
// Plug, so the host sees it at binding.
AcmBoard::AcmBoard(const std::string& serial) {
    const std::string g = kGadget;
    const std::string acm = g + "/functions/acm.usb0";
    ::mkdir(g.c_str(), 0755);
    ok_ = WriteFileText(g + "/idVendor", "0x1d6b") && WriteFileText(g + "/idProduct", "0x0104");
    ::mkdir((g + "/strings/0x409").c_str(), 0755);
    ok_ = ok_ && WriteFileText(g + "/strings/0x409/manufacturer", "Quorvane lab") &&
          WriteFileText(g + "/strings/0x409/product", "CDC-ACM board");
    ::mkdir((g + "/configs/c.1").c_str(), 0755);
    ::mkdir(acm.c_str(), 0755);
    ok_ = ok_ &&
          (::symlink(acm.c_str(), (g + "/configs/c.1/acm.usb0").c_str()) == 0 || errno == EEXIST);
    SetSerial(serial);
    if (ok_) Plug();
}

// Closes the usbmon and tty fds and unbinds before removal. Then it removes the link first and
// each directory before its parent, since rmdir needs them empty.
AcmBoard::~AcmBoard() {
    const std::string g = kGadget;
    if (monitor_ >= 0) ::close(monitor_);
    CloseDevice();
    Unplug();
    ::unlink((g + "/configs/c.1/acm.usb0").c_str());
    ::rmdir((g + "/configs/c.1").c_str());
    ::rmdir((g + "/functions/acm.usb0").c_str());
    ::rmdir((g + "/strings/0x409").c_str());
    ::rmdir(g.c_str());
}

// Takes the last non-dot entry of /sys/class/udc and writes its name to UDC to bind the gadget.
// Because ok_ is ANDed, one earlier failure keeps every later Plug false.
void AcmBoard::Plug() {
    std::string udc;
    if (DIR* d = ::opendir("/sys/class/udc")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') udc = e->d_name;
        ::closedir(d);
    }
    ok_ = ok_ && !udc.empty() && WriteFileText(std::string(kGadget) + "/UDC", udc);
}

void AcmBoard::Unplug() {
    CloseDevice();
    // Writing a newline to UDC unbinds the gadget; the tty is closed first.
    WriteFileText(std::string(kGadget) + "/UDC", "\n");
}

void AcmBoard::SetSerial(const std::string& serial) {
    // configfs drops one newline at the end; an empty write would change nothing.
    WriteFileText(std::string(kGadget) + "/strings/0x409/serialnumber", serial + "\n");
}

// Opens lazily, in raw mode so bytes pass unchanged; returns -1 while the node is absent, and the
// next call tries again.
int AcmBoard::DeviceFd() {
    if (fd_ < 0) {
        fd_ = ::open("/dev/ttyGS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    return fd_;
}

void AcmBoard::Write(const std::string& bytes) {
    int fd = DeviceFd();
    if (fd < 0) throw std::runtime_error("no /dev/ttyGS0");
    WriteAll(fd, bytes.data(), bytes.size());
}

// Returns the possibly short count written, or 0 when the tty takes nothing now (EAGAIN).
std::size_t AcmBoard::WriteSome(const char* bytes, std::size_t size) {
    int fd = DeviceFd();
    if (fd < 0) throw std::runtime_error("no /dev/ttyGS0");
    for (;;) {
        const ssize_t w = ::write(fd, bytes, size);
        if (w >= 0) return static_cast<std::size_t>(w);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
}

// On the non-blocking fd, read stops at -1 (EAGAIN) or 0, so this returns only what is buffered;
// it is empty when the tty cannot be opened.
std::string AcmBoard::Drain() {
    std::string got;
    int fd = DeviceFd();
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

void AcmBoard::CloseDevice() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// The gadget's host side is dummy_hcd's root hub: usbN under its platform device.
std::string GadgetBus() {
    // From an entry such as "usb3" it keeps the text after "usb", here "3"; only the first digit
    // is checked to be 1–9.
    std::string bus;
    if (DIR* d = ::opendir("/sys/bus/platform/devices/dummy_hcd.0")) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, "usb", 3) == 0 && e->d_name[3] >= '1' &&
                e->d_name[3] <= '9')
                bus = e->d_name + 3;
        ::closedir(d);
    }
    return bus;
}

} // namespace

// Clears the records and any partial line, then reopens usbmon; returns false when no bus is found
// or the file cannot be opened.
bool AcmBoard::MarkControl() {
    if (monitor_ >= 0) ::close(monitor_);
    monitor_ = -1;
    pending_.clear();
    control_.clear();
    const std::string bus = GadgetBus();
    if (bus.empty()) return false;
    // usbmon records only while a reader has its file open: from now on.
    monitor_ = ::open(("/sys/kernel/debug/usb/usbmon/" + bus + "u").c_str(),
                      O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return monitor_ >= 0;
}

// Reads all that is available and parses each complete line, keeping an unfinished tail in
// pending_ for the next call. Records accumulate, so each call returns everything since the mark.
std::vector<std::string> AcmBoard::Control() {
    if (monitor_ < 0) throw std::runtime_error("usbmon is not read: no mark");
    char buf[4096];
    ssize_t n;
    while ((n = ::read(monitor_, buf, sizeof buf)) > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            for (std::string& r : AcmControlRecords(pending_.substr(0, end)))
                control_.push_back(std::move(r));
            pending_.erase(0, end + 1);
        }
    }
    return control_;
}

std::vector<std::string> AcmControlRecords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    // tag, time, S, Co:B:DDD:E, s, bmRequestType, bRequest, wValue, wIndex, wLength, length
    if (w.size() < 11 || w[2] != "S" || w[3].rfind("Co:", 0) != 0 || w[4] != "s" || w[5] != "21")
        return {};
    const unsigned value = static_cast<unsigned>(std::stoul(w[7], nullptr, 16));
    if (w[6] == "22")
        return {"acm-modem dtr=" + std::to_string(value & 1) +
                " rts=" + std::to_string((value >> 1) & 1)};
    // The "=" word marks that data words follow.
    if (w[6] != "20" || w.size() < 13 || w[11] != "=") return {};
    std::string hex;
    for (std::size_t i = 12; i < w.size(); ++i)
        hex += w[i];
    const std::string coding = Unhex(hex);
    // Fewer than seven bytes of line coding yields no record.
    if (coding.size() < 7) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(coding[i]); };
    const unsigned long rate =
        byte(0) | byte(1) << 8 | byte(2) << 16 | static_cast<unsigned long>(byte(3)) << 24;
    static const char* const kStops[] = {"1", "1.5", "2"};
    static const char kParity[] = "NOEMS";
    return {"acm-baud " + std::to_string(rate), "acm-line " + std::to_string(byte(6)) +
                                                    (byte(5) < 5 ? kParity[byte(5)] : '?') +
                                                    (byte(4) < 3 ? kStops[byte(4)] : "?")};
}

// Checks with stat whether the path's existence matches present, and returns WaitFor's result for
// that condition within timeoutMs.
bool WaitForNode(const std::string& path, bool present, int timeoutMs) {
    return WaitFor(
        [&] {
            struct stat st;
            return (::stat(path.c_str(), &st) == 0) == present;
        },
        std::chrono::milliseconds(timeoutMs));
}
