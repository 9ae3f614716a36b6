// The serial layer, the port scan and the window on real kernel drivers: a 16550 on 8250
// (ttyS1, COM2), an FTDI adapter on ftdi_sio (ttyUSB0, COM9) and a CDC-ACM board on cdc_acm
// (ttyACM0, COM25), with the guest's console on ttyS0 (COM1) and 8250 ports without a UART
// on ttyS2 and ttyS3 (COM3, COM4). Runs only inside the device lab's guest.
#include "commapi_linux.h"
#include "holder.h"
#include "lab.h"
#include "live_log.h"
#include "main_window.h"
#include "memo_lines.h"
#include "port_discovery.h"
#include "pty.h"
#include "race_hook.h"
#include "serial_port.h"
#include "test_app.h"
#include "texts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The records of one kind ("uart-line", "ftdi-baud", ...) in the order they came.
std::vector<std::string> Records(const std::vector<std::string>& trace, const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& r : trace)
        if (r.rfind(kind + " ", 0) == 0) out.push_back(r.substr(kind.size() + 1));
    return out;
}
std::string Last(const std::vector<std::string>& trace, const std::string& kind) {
    std::vector<std::string> r = Records(trace, kind);
    return r.empty() ? "" : r.back();
}
// The states DTR and RTS went through, as "dtr rts" digit pairs ("10": DTR up, RTS down),
// from "dtr=0 rts=1"-style records, some of which set one line only; "?" where a line was never
// set since the state `from`. A record that changes nothing adds no state.
std::vector<std::string> ModemStates(const std::vector<std::string>& records,
                                     const std::string& from = "??") {
    std::vector<std::string> states;
    std::string now = from;
    if (from != "??") states.push_back(from);
    for (const std::string& r : records) {
        for (int line = 0; line < 2; ++line) {
            const std::string key = line == 0 ? "dtr=" : "rts=";
            const std::size_t at = r.find(key);
            if (at != std::string::npos) now[line] = r[at + key.size()];
        }
        if (states.empty() || states.back() != now) states.push_back(now);
    }
    return states;
}
std::vector<std::string> LastStates(const std::vector<std::string>& states, std::size_t n) {
    return std::vector<std::string>(
        states.end() - static_cast<std::ptrdiff_t>(std::min(n, states.size())), states.end());
}

// Our own descriptor of the device, -1 when this process has it not open: what fuser would
// say about us.
int OurDescriptor(const std::string& node) {
    struct stat want;
    if (::stat(node.c_str(), &want) != 0) return -1;
    int found = -1;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        struct stat st;
        std::string fd = std::string("/proc/self/fd/") + e->d_name;
        char target[64] = {};
        if (::readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/dev/", 5) == 0 && ::stat(fd.c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == want.st_rdev)
            found = std::atoi(e->d_name);
    }
    if (d) ::closedir(d);
    return found;
}
bool WeHaveOpen(const std::string& node) {
    return OurDescriptor(node) >= 0;
}

// Another program uses a port we do not hold: it sets a line of its own and goes. A tty keeps
// its last line for the next open of the same device; a device plugged in anew starts from its
// driver's default (9600 8N1 for ftdi_sio and cdc_acm). Either way, only the program's own
// restoring can bring back the line it monitored.
void SetLineElsewhere(const std::string& node, speed_t speed, tcflag_t frame) {
    // A board whose node has just appeared may not be configured yet: its open fails a moment.
    int fd = -1;
    WaitFor([&] {
        return (fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    });
    ASSERT_GE(fd, 0) << node << ": " << std::strerror(errno);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfsetspeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= frame;
    EXPECT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
}

// Only our own calls may drop DTR and RTS: without HUPCL the kernel leaves them at a close.
// The setting stays with the node for later opens.
void ClearHangUpOnClose(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << node;
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
}

// Whether the monitored port has its device again, raw and with its line: the query fails
// while the device is away and nothing it sent waits.
bool Reopened() {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(PortHandle, &errors, &stat) != FALSE;
}

// Lets the window run for a while: for what must not happen, there is nothing to wait for.
void RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
}

const std::string kAllBytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}();

struct Device {
    const char* com;      // as typed
    const char* node;     // what it opens
    const char* hostEnd;  // the lab's name for the host end; "" for the ACM board
    const char* traceKey; // "uart", "ftdi" or "acm": the records of what the device was told
};
const Device kUart{"COM2", "/dev/ttyS1", "ttyS1", "uart"};
const Device kAdapter{"COM9", "/dev/ttyUSB0", "ttyUSB0", "ftdi"};
const Device kBoard{"COM25", "/dev/ttyACM0", "", "acm"};

class DeviceLab : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        TestApplication();
        board = new AcmBoard("QVACM0001");
    }
    static void TearDownTestSuite() {
        delete board;
        board = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(board->ok()) << "no CDC-ACM gadget";
        ASSERT_TRUE(WaitForNode("/dev/ttyACM0", true));
        ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", true));
    }
    void TearDown() override {
        if (form && form->Bu1->Caption() == AnsiString(texts::kStop)) form->Bu1->Click();
        form.reset();
        F1 = nullptr;
        PortHandle = INVALID_HANDLE_VALUE;
        // Nothing the tests did may have sent a byte towards a device's far end.
        EXPECT_EQ(lab.Received("ttyS1"), "") << "the 16550 transmitted";
        EXPECT_EQ(lab.Received("ttyUSB0"), "") << "the adapter transmitted";
        EXPECT_EQ(board->Drain(), "") << "the board was sent bytes";
    }
    TF1& Window() {
        form = std::make_unique<TF1>();
        form->DoCreate();
        F1 = form.get();
        return *form;
    }
    void Start(const std::string& definition) {
        form->Ed1->SetText(definition.c_str());
        form->Bu1->Click();
        ASSERT_EQ(form->Bu1->Caption(), AnsiString(texts::kStop)) << definition;
    }
    std::string Shown() {
        std::string joined;
        for (const std::string& line : LinesOf(form->Me1))
            joined += line;
        return joined;
    }
    // The device sends bytes, from the host's end or from the board's.
    void DeviceSends(const Device& d, const std::string& bytes) {
        if (*d.hostEnd)
            lab.Send(d.hostEnd, bytes);
        else
            board->Write(bytes);
    }
    // What the device received since the last ask.
    std::string DeviceReceived(const Device& d) {
        return *d.hostEnd ? lab.Received(d.hostEnd) : board->Drain();
    }
    // What every device was told from now on: the models' trace and the board's usbmon.
    std::size_t Mark() {
        EXPECT_TRUE(board->MarkControl()) << "usbmon cannot be read: the board tells nothing";
        return lab.Mark();
    }
    std::vector<std::string> Trace(std::size_t mark) {
        std::vector<std::string> trace = lab.Trace(mark);
        for (std::string& r : board->Control())
            trace.push_back(std::move(r));
        return trace;
    }

    Lab& lab = Lab::Get();
    std::unique_ptr<TF1> form;
    static AcmBoard* board;
};
AcmBoard* DeviceLab::board = nullptr;

TEST_F(DeviceLab, TheScanListsTheSerialPortsOfARealMachineAndLeavesEachAsItSays) {
    // The board is told its line coding only when it changes: another one first.
    SetLineElsewhere(kBoard.node, B9600, CS8);
    for (const Device* d : {&kUart, &kAdapter, &kBoard})
        ClearHangUpOnClose(d->node);
    const std::size_t mark = Mark();
    ScanPorts();
    EXPECT_EQ(PortList, AnsiString("COM2, COM9, COM25, "));
    const std::vector<std::string> trace = Trace(mark);
    for (const std::string& r : trace)
        std::printf("  %s\n", r.c_str());

    // Each probe leaves 38400 baud, even parity, 8 data bits, 1 stop bit. The open raised DTR
    // and RTS together; the probe drops RTS, then DTR, never passing through DTR off with RTS
    // on, the reset state of the two-transistor auto-reset circuit.
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        SCOPED_TRACE(d->com);
        const std::string key = d->traceKey;
        EXPECT_EQ(Last(trace, key + "-baud"), "38400");
        EXPECT_EQ(Last(trace, key + "-line"), "8E1");
        const std::vector<std::string> states = ModemStates(Records(trace, key + "-modem"));
        EXPECT_EQ(LastStates(states, 3), (std::vector<std::string>{"11", "10", "00"}));
        EXPECT_EQ(std::count(states.begin(), states.end(), "01"), 0) << "an ESP board was reset";
        int raises = 0;
        for (std::size_t i = 0; i < states.size(); ++i)
            raises += states[i][0] == '1' && (i == 0 || states[i - 1][0] != '1');
        std::string seen;
        for (const std::string& state : states)
            seen += " " + state;
        std::printf("%s saw (DTR RTS):%s; DTR raised %d times in one scan\n", d->com, seen.c_str(),
                    raises);
    }

    // What the classification of the ports rests on, as this kernel reports it: serial-core
    // ports have a type, 0 where no UART answered; USB serial drivers have none.
    struct Type {
        const char* tty;
        const char* type; // nullptr: no such attribute
    };
    for (const Type& t : {Type{"ttyS1", "4"}, Type{"ttyS2", "0"}, Type{"ttyS3", "0"},
                          Type{"ttyUSB0", nullptr}, Type{"ttyACM0", nullptr}}) {
        SCOPED_TRACE(t.tty);
        const std::string path = std::string("/sys/class/tty/") + t.tty + "/type";
        FILE* f = std::fopen(path.c_str(), "r");
        const bool present = f != nullptr;
        char text[16] = {};
        if (f) {
            if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
            std::fclose(f);
        }
        if (t.type) {
            EXPECT_EQ(std::string(text), std::string(t.type) + "\n");
        } else {
            EXPECT_FALSE(present) << text;
        }
    }

    // The console, and 8250 ports with no UART behind them, are refused before any open.
    struct Refused {
        const char* definition;
        int error;
    };
    for (const Refused& r : {Refused{"COM1,38400,E,8", EACCES}, Refused{"COM3,38400,E,8", ENXIO},
                             Refused{"COM4,38400,E,8", ENXIO}}) {
        SCOPED_TRACE(r.definition);
        EXPECT_EQ(OpenPort(r.definition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(SerialLastErrno(), r.error);
    }
}

// What each device sees on its modem lines when monitoring starts and stops: both lines rise
// together at Start, and Stop drops RTS first, so that the state DTR off with RTS on, which
// holds an ESP board in reset, never comes.
TEST_F(DeviceLab, StartRaisesBothLinesTogetherAndStopDropsRtsFirst) {
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        SCOPED_TRACE(d->com);
        const std::string key = std::string(d->traceKey) + "-modem";
        Window();
        std::size_t mark = Mark();
        Start(std::string(d->com) + ",38400,N,8");
        const std::vector<std::string> atStart = ModemStates(Records(Trace(mark), key), "00");
        mark = Mark();
        form->Bu1->Click();
        const std::vector<std::string> atStop = ModemStates(Records(Trace(mark), key), "11");
        EXPECT_EQ(atStart, (std::vector<std::string>{"00", "11"}));
        EXPECT_EQ(atStop, (std::vector<std::string>{"11", "10", "00"}));
        std::string seen;
        for (const std::string& state : atStart)
            seen += " " + state;
        seen += "; at Stop";
        for (const std::string& state : atStop)
            seen += " " + state;
        std::printf("%s saw (DTR RTS) at Start%s\n", d->com, seen.c_str());
    }
}

// Whether a probe could spare an idle board its reset: the kernel raises DTR and RTS at an open
// only when the port's stored speed is not B0, but it raises them again when a speed is set on
// a line at B0, and the probe sets 38400 baud. So a port another program left at B0 sees no
// change at the open, and the reset all the same when the probe sets its line.
TEST_F(DeviceLab, APortLeftAtB0IsRaisedWhenTheProbeSetsItsSpeed) {
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        SCOPED_TRACE(d->com);
        const std::string key = std::string(d->traceKey) + "-modem";
        ClearHangUpOnClose(d->node);
        SetLineElsewhere(d->node, B0, CS8);
        std::size_t mark = Mark();
        HANDLE h =
            CreateFileA((std::string("\\\\.\\") + d->com).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const std::vector<std::string> atOpen = ModemStates(Records(Trace(mark), key), "00");
        mark = Mark();
        DCB line{};
        ASSERT_TRUE(BuildCommDCBA("baud=38400 parity=E data=8 stop=1", &line));
        EXPECT_TRUE(SetCommState(h, &line));
        const std::vector<std::string> atSetting = ModemStates(Records(Trace(mark), key), "00");
        ClosePort(h);
        EXPECT_EQ(atOpen, (std::vector<std::string>{"00"})) << "the open raised a line";
        EXPECT_EQ(atSetting, (std::vector<std::string>{"00", "11"}));
        std::string seen;
        for (const std::string& state : atSetting)
            seen += " " + state;
        std::printf("%s at B0 saw (DTR RTS) nothing at the open, then at 38400:%s\n", d->com,
                    seen.c_str());
        SetLineElsewhere(d->node, B9600, CS8); // a speed again, for the tests after this one
    }
}

// What the 16550 and the FTDI chip are told for each definition, as their models saw it. Where
// the hardware cannot do what was asked, the row says what it got instead; a rate it cannot
// make within 2 % is refused: the open fails as for an absent port.
TEST_F(DeviceLab, LineSettingsReachTheHardwareAsTyped) {
    constexpr const char* kRefused = "refused";
    struct Row {
        const char* settings; // the definition after the port name
        const char* uartBaud;
        const char* uartLine;
        const char* ftdiBaud;
        const char* ftdiLine;
    };
    const Row rows[] = {
        {"38400,N,8", "38400", "8N1", "38400", "8N1"},
        {"38400,E,8", "38400", "8E1", "38400", "8E1"},
        {"38400,O,8", "38400", "8O1", "38400", "8O1"},
        {"38400,M,8", "38400", "8M1", "38400", "8M1"},
        {"38400,S,8", "38400", "8S1", "38400", "8S1"},
        {"19200,E,7", "19200", "7E1", "19200", "7E1"},
        {"19200,O,7", "19200", "7O1", "19200", "7O1"},
        {"19200,M,7", "19200", "7M1", "19200", "7M1"},
        {"19200,S,7", "19200", "7S1", "19200", "7S1"},
        {"19200,N,7", "19200", "7N1", "19200", "7N1"},
        // An FTDI chip has no 5 or 6 data bits: for 6 the driver keeps the size it had (7,
        // from the row before); for 5 it sends its 5-bit quirk (0: the chip falls back to 8).
        {"9600,N,6", "9600", "6N1", "9600", "7N1"},
        {"9600,E,6", "9600", "6E1", "9600", "7E1"},
        {"9600,O,5", "9600", "5O1", "9600", "0O1"},
        {"9600,N,5", "9600", "5N1", "9600", "0N1"},
        // Below 184 baud the FTDI divisor has no room: ftdi_sio's value wraps (to 275 baud).
        {"110,N,8", "110", "8N1", kRefused, ""},
        {"300,N,8", "300", "8N1", "300", "8N1"},
        {"1200,N,8", "1200", "8N1", "1200", "8N1"},
        {"2400,N,8", "2400", "8N1", "2400", "8N1"},
        {"4800,N,8", "4800", "8N1", "4800", "8N1"},
        // The FTDI's fractional divisor gives the nearest rate it has; a 16550 on the PC's
        // 1.8432 MHz clock divides 115200 by a whole number only (57600 for 74880, the boot
        // rate of ESP8266 boards; 28800 for 31250, MIDI's), and stops at 115200 baud.
        {"57600,N,8", "57600", "8N1", "57553", "8N1"},
        {"74880,N,8", kRefused, "", "74766", "8N1"},
        {"31250,N,8", kRefused, "", "31250", "8N1"},
        {"115200,N,8", "115200", "8N1", "115384", "8N1"},
        {"230400,N,8", kRefused, "", "230769", "8N1"},
        {"460800,N,8", kRefused, "", "461538", "8N1"},
        {"921600,N,8", kRefused, "", "923076", "8N1"},
        {"3000000,N,8", kRefused, "", "3000000", "8N1"},
    };
    for (const Row& row : rows) {
        for (const Device* d : {&kUart, &kAdapter}) {
            SCOPED_TRACE(std::string(d->com) + "," + row.settings);
            const std::string baud = d == &kUart ? row.uartBaud : row.ftdiBaud;
            const std::string line = d == &kUart ? row.uartLine : row.ftdiLine;
            const std::string key = d->traceKey;
            const std::size_t mark = lab.Mark();
            HANDLE h = OpenPort((std::string(d->com) + "," + row.settings).c_str());
            if (baud == kRefused) {
                EXPECT_EQ(h, INVALID_HANDLE_VALUE)
                    << "opened at " << Last(lab.Trace(mark), key + "-baud");
                ClosePort(h);
                continue;
            }
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ClosePort(h);
            const std::vector<std::string> trace = lab.Trace(mark);
            // The 16550's driver tells the model its rate again at every line control write.
            EXPECT_EQ(Last(trace, key + "-baud"), baud);
            EXPECT_EQ(Last(trace, key + "-line"), line);
        }
    }
}

TEST_F(DeviceLab, AllByteValuesArriveExactlyThroughEachDriver) {
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        SCOPED_TRACE(d->com);
        HANDLE h = OpenPort((std::string(d->com) + ",115200,N,8").c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DeviceSends(*d, kAllBytes);
        ASSERT_TRUE(WaitFor([&] { return Waiting(h) >= kAllBytes.size(); }))
            << Waiting(h) << " of 256 arrived";
        unsigned char area[kReceiveAreaSize];
        const int n = ReadPort(h, area, sizeof area);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(area), static_cast<std::size_t>(n)),
                  kAllBytes);
        ClosePort(h);
    }
}

// A UART and a USB adapter of one bring no more than their line's rate, and their readers
// pause between reads; a CDC-ACM board sends at the bus's speed and is read at every arrival.
// What decides is what the real drivers tell of themselves.
TEST_F(DeviceLab, OnlyPortsBoundByTheirLineRateArePaced) {
    struct Case {
        const Device* device;
        commapi::Pacing pacing;
    } const cases[] = {{&kUart, commapi::Pacing::LineRate},
                       {&kAdapter, commapi::Pacing::LineRate},
                       {&kBoard, commapi::Pacing::None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device->com);
        HANDLE h = OpenPort((std::string(c.device->com) + ",115200,N,8").c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(SerialPacing(h), c.pacing);
        ClosePort(h);
    }
}

// As fast as each model carries bytes, through the window's ticks; the ticks stop halfway,
// and the Stop shows the rest that arrived.
TEST_F(DeviceLab, AStreamAtTheFastestRateIsShownWholeThroughStop) {
    struct Run {
        const Device* device;
        const char* settings; // the fastest each takes
        std::size_t bytes;
    };
    for (const Run& run :
         {Run{&kUart, "115200,N,8", 96u << 10}, Run{&kAdapter, "3000000,N,8", 3u << 20},
          Run{&kBoard, "921600,N,8", 24u << 20}}) {
        const Device& d = *run.device;
        SCOPED_TRACE(d.com);
        Window();
        Start(std::string(d.com) + "," + run.settings);
        const std::string sent = Pattern(run.bytes, 11);
        const std::string expected = RenderBytes(
            reinterpret_cast<const unsigned char*>(sent.data()), static_cast<int>(sent.size()));
        // How many bytes a shown text of a given length stands for.
        std::vector<std::size_t> textEnd(sent.size() + 1, 0);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(sent[i]);
            textEnd[i + 1] = textEnd[i] + (c >= 0x20 && c <= 0x7F ? 1 : 4);
        }
        // The text's size is known to the store: the test costs the guest nothing per look.
        auto taken = [&] {
            const std::size_t shown = static_cast<std::size_t>(form->Me1->Lines->TextBytes());
            return static_cast<std::size_t>(
                std::upper_bound(textEnd.begin(), textEnd.end(), shown) - textEnd.begin() - 1);
        };
        // The board sends as fast as the host takes, no more than a window ahead of what has
        // reached the program, as a board with flow control would: past some hundreds of KB the
        // host's tty buffers drop what the emulated machine cannot pass on in time.
        constexpr std::size_t kWindow = 256u << 10;
        std::size_t written = 0;
        std::size_t byTicks = 0;
        bool ticking = true;
        auto feedBoard = [&] {
            if (*d.hostEnd) return;
            while (written < sent.size()) {
                const std::size_t arrived = (ticking ? taken() : byTicks) + Waiting(PortHandle);
                if (written >= arrived + kWindow) return;
                const std::size_t n = board->WriteSome(
                    sent.data() + written, std::min<std::size_t>(64u << 10, sent.size() - written));
                if (n == 0) return;
                written += n;
            }
        };

        const auto start = Clock::now();
        if (*d.hostEnd) lab.Stream(d.hostEnd, sent.size(), 11);
        ASSERT_TRUE(RunUntil(
            [&] {
                feedBoard();
                return form->Me1->Lines->TextBytes() >= expected.size() / 2;
            },
            std::chrono::seconds(120)));
        form->Timer1->SetEnabled(false);
        byTicks = taken();
        ticking = false;
        if (*d.hostEnd) lab.Streamed(d.hostEnd);
        ASSERT_TRUE(WaitFor(
            [&] {
                feedBoard();
                return byTicks + Waiting(PortHandle) == sent.size();
            },
            std::chrono::seconds(60)))
            << byTicks + Waiting(PortHandle) << " of " << sent.size() << " arrived";
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        form->Bu1->Click();
        const std::string shown = Shown();
        EXPECT_TRUE(shown == expected) << "shown " << shown.size() << " of " << expected.size();
        std::printf("%s: %zu bytes in %.2f s, %.0f KB/s taken by the program\n", d.com, sent.size(),
                    seconds, sent.size() / seconds / 1024);
    }
}

TEST_F(DeviceLab, AnAdapterPulledOutIsTakenBackOnlyWhenTheSameOneReturns) {
    Window();
    Start("COM9,19200,O,8");
    lab.Send("ttyUSB0", "\x02"
                        "before\x03");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));

    lab.UnplugAdapter();
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", false));
    // Another adapter of the same model, in the same socket.
    lab.PlugAdapter("XYZ999", 1);
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", true));
    std::size_t mark = lab.Mark();
    RunFor(std::chrono::milliseconds(1000)); // ten chances to take it
    EXPECT_FALSE(WeHaveOpen("/dev/ttyUSB0")) << "another adapter was opened";
    EXPECT_EQ(Records(lab.Trace(mark), "ftdi-baud").size(), 0u) << "its line was set";
    // Another program uses it and leaves a line of its own.
    SetLineElsewhere("/dev/ttyUSB0", B4800, CS8);

    // The same adapter again, now in the other socket.
    lab.UnplugAdapter();
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", false));
    mark = lab.Mark();
    lab.PlugAdapter("ABC123", 2);
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", true));
    // Open again once it has its line back: the driver's open clears the chip's buffer, so
    // what the adapter sends before that is the driver's to drop.
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<std::string> trace = lab.Trace(mark);
        return Last(trace, "ftdi-baud") == "19200" && Last(trace, "ftdi-line") == "8O1";
    })) << "not opened again with the line it had";
    // The driver's open puts a line of its own on the chip first; only ours brings 19200 8O1.
    const std::vector<std::string> trace = lab.Trace(mark);
    EXPECT_NE(Records(trace, "ftdi-baud").front() + Records(trace, "ftdi-line").front(), "192008O1")
        << "the driver set the line itself: the restoring went unseen";
    ASSERT_TRUE(RunUntil(Reopened));
    lab.Send("ttyUSB0", "after");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 2; }));
    form->Bu1->Click();
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"<02>before<03>", "after"}));

    // Back where it started, for the tests after this one.
    lab.UnplugAdapter();
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", false));
    lab.PlugAdapter("ABC123", 1);
    ASSERT_TRUE(WaitForNode("/dev/ttyUSB0", true));
}

// The board is monitored with a frame of its own, not the 8N1 every board starts with when it
// is plugged in: only the program's restoring can bring that frame back.
TEST_F(DeviceLab, ABoardPulledOutIsTakenBackOnlyWhenTheSameOneReturns) {
    Window();
    Start("COM25,115200,O,7");
    board->Write("before");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));

    board->Unplug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", false));
    board->SetSerial("QVACM0002");
    board->Plug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", true));
    std::size_t mark = Mark(); // cdc_acm tells a board 9600 8N1 when it comes
    RunFor(std::chrono::milliseconds(1000));
    EXPECT_FALSE(WeHaveOpen("/dev/ttyACM0")) << "another board was opened";
    std::string told;
    for (const std::string& r : Trace(mark))
        told += r + "; ";
    EXPECT_EQ(told, "") << "another board was told";
    // Another program leaves a line of its own on ttyACM0 for the next open.
    SetLineElsewhere("/dev/ttyACM0", B4800, CS7 | PARENB);

    board->Unplug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", false));
    board->SetSerial("QVACM0001");
    mark = Mark();
    board->Plug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", true));
    ASSERT_TRUE(RunUntil(Reopened));
    // What the board was told last, and what the driver holds for it.
    const std::vector<std::string> trace = Trace(mark);
    EXPECT_EQ(Last(trace, "acm-baud"), "115200");
    EXPECT_EQ(Last(trace, "acm-line"), "7O1");
    termios line{};
    ASSERT_EQ(::tcgetattr(OurDescriptor("/dev/ttyACM0"), &line), 0);
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB),
              static_cast<tcflag_t>(CS7 | PARENB | PARODD));
    board->Write("after");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 2; }));
    form->Bu1->Click();
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"before", "after"}));
}

// A device comes back, and while the open checks it, it is pulled out and another device takes
// its number. The kernel raises DTR and RTS at every open, which resets many boards: the other
// device must not be opened at all, and is told nothing.
TEST_F(DeviceLab, ADeviceThatTakesTheNumberWhileTheOpenChecksIsToldNothing) {
    struct Swap {
        const Device* device;
        const char* definition;
        std::function<void()> unplug;
        std::function<void(const char* serial)> plug;
        const char* serial;  // the monitored device's
        const char* another; // the other device's
    } const swaps[] = {
        {&kAdapter, "COM9,19200,O,8", [&] { lab.UnplugAdapter(); },
         [&](const char* serial) { lab.PlugAdapter(serial, 1); }, "ABC123", "XYZ999"},
        {&kBoard, "COM25,115200,N,8", [&] { board->Unplug(); },
         [&](const char* serial) {
             board->SetSerial(serial);
             board->Plug();
         },
         "QVACM0001", "QVACM0002"},
    };
    for (const Swap& swap : swaps) {
        const Device& d = *swap.device;
        SCOPED_TRACE(d.com);
        Window();
        Start(swap.definition);
        swap.unplug();
        ASSERT_TRUE(WaitForNode(d.node, false));
        std::atomic<bool> swapped{false};
        std::atomic<bool> swapFailed{false};
        std::size_t mark = 0;
        {
            // Runs on the port's own thread, in its open of the device that came back.
            RaceHook hook([&](OpenStage stage) {
                if (stage != OpenStage::BeforeOpen || swapped) return;
                swap.unplug();
                const bool gone = WaitForNode(d.node, false);
                swap.plug(swap.another);
                swapFailed = !gone || !WaitForNode(d.node, true);
                mark = Mark();
                swapped = true;
            });
            swap.plug(swap.serial);
            ASSERT_TRUE(RunUntil([&] { return swapped.load(); })) << "not opened again";
        }
        ASSERT_FALSE(swapFailed) << "the other device did not come";
        RunFor(std::chrono::milliseconds(1000));
        EXPECT_FALSE(WeHaveOpen(d.node)) << "the other device was opened";
        std::string told;
        for (const std::string& r : Trace(mark))
            if (r.rfind(std::string(d.traceKey) + "-", 0) == 0) told += r + "; ";
        EXPECT_EQ(told, "") << "the other device was told";
        std::printf("%s: the other device was told: %s\n", d.com,
                    told.empty() ? "nothing" : told.c_str());
        form->Bu1->Click();

        // The monitored device back where it was, for the tests after this one.
        swap.unplug();
        ASSERT_TRUE(WaitForNode(d.node, false));
        swap.plug(swap.serial);
        ASSERT_TRUE(WaitForNode(d.node, true));
    }
}

// Many cheap adapters and boards have no serial number: then only the model and the USB socket
// tell one from another. Another board of the same model without one, in the socket the
// monitored one left, cannot be told from it and is taken back as it; a board with a serial
// number is another board.
TEST_F(DeviceLab, WithoutASerialNumberOnlyTheModelAndTheSocketTellBoardsApart) {
    const auto replug = [&](const char* serial) {
        board->Unplug();
        ASSERT_TRUE(WaitForNode(kBoard.node, false));
        board->SetSerial(serial);
        board->Plug();
        ASSERT_TRUE(WaitForNode(kBoard.node, true));
    };
    replug("");
    struct stat st;
    std::printf("a board without a serial number: %s\n",
                ::stat("/sys/class/tty/ttyACM0/device/../serial", &st) == 0
                    ? "sysfs has an empty serial"
                    : "sysfs has no serial");
    Window();
    Start("COM25,115200,N,8");
    replug("QVACM0009");
    RunFor(std::chrono::milliseconds(1000));
    EXPECT_FALSE(WeHaveOpen(kBoard.node)) << "a board with a serial number was opened";
    replug(""); // another board of the same model, or the same: nothing tells
    EXPECT_TRUE(RunUntil(Reopened)) << "not taken back in its socket";
    form->Bu1->Click();
    replug("QVACM0001");
}

// A lock file of a running process, as terminal programs leave them.
class LockFile {
  public:
    explicit LockFile(const std::string& device) : path_("/run/lock/LCK.." + device) {
        pid_ = fork();
        if (pid_ == 0) {
            pause();
            _exit(0);
        }
        FILE* f = std::fopen(path_.c_str(), "w");
        if (f) {
            std::fprintf(f, "%10d\n", static_cast<int>(pid_));
            std::fclose(f);
        }
    }
    ~LockFile() {
        ::unlink(path_.c_str());
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    std::string path_;
    pid_t pid_;
};

TEST_F(DeviceLab, APortAnotherProgramHoldsIsNeitherListedNorOpenedNorTouched) {
    enum Kind { Plain, Exclusive, Lock, DuringTheChecks };
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        for (Kind kind : {Plain, Exclusive, Lock, DuringTheChecks}) {
            static const char* const kHolders[] = {"a plain open", "an exclusive open",
                                                   "a lock file", "an open during the checks"};
            SCOPED_TRACE(std::string(d->com) + " held by " + kHolders[kind]);
            std::unique_ptr<Holder> holder;
            std::unique_ptr<LockFile> lock;
            std::string before;
            std::size_t mark = 0;
            const auto hold = [&](bool exclusive) {
                holder = std::make_unique<Holder>(d->node, exclusive, true);
                EXPECT_EQ(holder->Report(1), "r");
                before = holder->State();
            };
            if (kind == Plain || kind == Exclusive) hold(kind == Exclusive);
            if (kind == Lock) lock = std::make_unique<LockFile>(d->node + 5);
            {
                std::optional<RaceHook> hook;
                if (kind == DuringTheChecks) {
                    hook.emplace([&](OpenStage stage) {
                        if (holder || stage != OpenStage::BeforeOpen) return;
                        hold(false);
                        mark = Mark(); // what the holder's own open did to the line is its own
                    });
                } else {
                    mark = Mark();
                    ScanPorts();
                    EXPECT_EQ(PortList.Bytes().find(std::string(d->com) + ","), std::string::npos)
                        << PortList.Bytes();
                }
                EXPECT_EQ(OpenPort((std::string(d->com) + ",9600,N,7").c_str()),
                          INVALID_HANDLE_VALUE);
            }
            // Nothing reached the hardware: no rate, no frame, no modem line. An open that lands
            // while the holder has the port raises DTR and RTS in the kernel, whoever opens; the
            // holder's own open had raised them already, so its lines stay as they were.
            const std::string key = d->traceKey;
            const std::string allowed = kind == DuringTheChecks ? key + "-modem dtr=1 rts=1" : "";
            std::string told;
            for (const std::string& r : Trace(mark))
                if (r.rfind(key + "-", 0) == 0 && r != allowed) told += r + "; ";
            EXPECT_EQ(told, "");
            if (!holder) continue;
            // The holder's port as it had it: exclusive mode, line, echo, modem lines.
            EXPECT_EQ(holder->State(), before);
            holder->Go();
            ASSERT_TRUE(holder->Sleeping());
            DeviceSends(*d, "ping\n");
            EXPECT_EQ(holder->Report(6), std::string("ping\n") + (kind == Exclusive ? "X" : "-"))
                << "the holder's input was taken, or its exclusive mode changed";
            std::string echo;
            WaitFor([&] {
                echo += DeviceReceived(*d);
                return echo.size() >= 5;
            });
            EXPECT_EQ(echo, "ping\n") << "the holder's echo";
            holder.reset();
        }
    }
}

// The holder and open checks as an ordinary user in the group dialout, where the kernel and
// /proc answer differently than to root: the lab starts a copy of this program as such a user
// (the AsOrdinaryUser tests), with the ports given to the group as udev gives them.
TEST_F(DeviceLab, TheOpenAndHolderChecksHoldForAnOrdinaryUserInDialout) {
    const group* dialout = ::getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : 20;
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        ASSERT_EQ(::chown(d->node, 0, gid), 0) << d->node;
        ASSERT_EQ(::chmod(d->node, 0660), 0) << d->node;
    }
    const auto runAsUser = [&](const char* filter) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            const gid_t groups[] = {gid};
            if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(4242) != 0) _exit(3);
            ::setenv("QUORVANE_DEVLAB_AS_USER", "1", 1);
            ::execl("/proc/self/exe", "devlab_guest_test", filter, nullptr);
            _exit(4);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    };
    EXPECT_EQ(runAsUser("--gtest_filter=AsOrdinaryUser.*:-*Root*"), 0);
    // Ports that root holds: COM2 in exclusive mode, COM9 plainly.
    Holder exclusive(kUart.node, true, true);
    Holder plain(kAdapter.node, false, true);
    ASSERT_EQ(exclusive.Report(1), "r");
    ASSERT_EQ(plain.Report(1), "r");
    EXPECT_EQ(runAsUser("--gtest_filter=AsOrdinaryUser.*Root*"), 0);
}

TEST(AsOrdinaryUser, ListsOpensAndClosesThePortsOfTheGroup) {
    if (!RunsAsOrdinaryUser()) GTEST_SKIP() << "run by the lab as an ordinary user";
    ASSERT_NE(::geteuid(), 0u);
    ScanPorts();
    EXPECT_EQ(PortList, AnsiString("COM2, COM9, COM25, "));
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        SCOPED_TRACE(d->com);
        const std::string definition = std::string(d->com) + ",9600,N,8";
        HANDLE h = OpenPort(definition.c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::strerror(SerialLastErrno());
        EXPECT_EQ(OpenPort(definition.c_str()), INVALID_HANDLE_VALUE) << "opened twice";
        ClosePort(h);
    }
}

TEST(AsOrdinaryUser, APortTheUserHoldsIsNeitherListedNorOpenedNorTouched) {
    if (!RunsAsOrdinaryUser()) GTEST_SKIP() << "run by the lab as an ordinary user";
    enum Kind { Plain, Exclusive, Lock };
    for (const Device* d : {&kUart, &kAdapter, &kBoard}) {
        for (Kind kind : {Plain, Exclusive, Lock}) {
            SCOPED_TRACE(std::string(d->com) + " held by " +
                         (kind == Plain       ? "a plain open"
                          : kind == Exclusive ? "an exclusive open"
                                              : "a lock file"));
            std::unique_ptr<Holder> holder;
            std::unique_ptr<LockFile> lock;
            std::string before;
            if (kind == Lock) {
                lock = std::make_unique<LockFile>(d->node + 5);
            } else {
                holder = std::make_unique<Holder>(d->node, kind == Exclusive, true);
                ASSERT_EQ(holder->Report(1), "r");
                before = holder->State();
            }
            ScanPorts();
            EXPECT_EQ(PortList.Bytes().find(std::string(d->com) + ","), std::string::npos)
                << PortList.Bytes();
            EXPECT_EQ(OpenPort((std::string(d->com) + ",9600,N,7").c_str()), INVALID_HANDLE_VALUE);
            if (holder) {
                EXPECT_EQ(holder->State(), before);
            }
        }
    }
}

// An ordinary user cannot look into root's open files: a port root holds in exclusive mode is
// refused (the kernel refuses the open), one root holds plainly cannot be seen as held.
TEST(AsOrdinaryUser, APortRootHoldsInExclusiveModeIsRefused) {
    if (!RunsAsOrdinaryUser()) GTEST_SKIP() << "run by the lab as an ordinary user";
    ScanPorts();
    EXPECT_EQ(PortList.Bytes().find("COM2,"), std::string::npos) << PortList.Bytes();
    EXPECT_EQ(OpenPort("COM2,9600,N,8"), INVALID_HANDLE_VALUE);
    HANDLE h = OpenPort("COM9,9600,N,8");
    std::printf("COM9, which root holds without exclusive mode or lock file: %s\n",
                h == INVALID_HANDLE_VALUE ? "refused" : "opened: its holder cannot be seen");
    ClosePort(h);
}

TEST_F(DeviceLab, ABreakMidStreamLosesNoByteAroundIt) {
    HANDLE h = OpenPort("COM2,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    lab.Send("ttyS1", "before");
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) >= 6; })) << Waiting(h);
    lab.SendBreakThen("ttyS1", "after");
    const std::string expected = std::string("before") + '\0' + "after";
    // Each query reports a line condition once: collect them while waiting.
    DWORD errors = 0;
    ASSERT_TRUE(WaitFor([&] {
        DWORD now = 0;
        COMSTAT stat{};
        ClearCommError(h, &now, &stat);
        errors |= now;
        return stat.cbInQue >= expected.size();
    })) << Waiting(h);
    EXPECT_NE(errors & CE_BREAK, 0u) << "the break was not reported";
    unsigned char area[64];
    const int n = ReadPort(h, area, sizeof area);
    // A break reads as one NUL where it fell, as the UART's receive register holds it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), static_cast<std::size_t>(n)), expected);
    ClosePort(h);
}

} // namespace
