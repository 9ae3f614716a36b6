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
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// The last value a modem line was set to in "dtr=0 rts=1"-style records: -1 when never.
int LastModemLine(const std::vector<std::string>& records, const std::string& line) {
    int value = -1;
    for (const std::string& r : records) {
        std::size_t at = r.find(line + "=");
        if (at != std::string::npos) value = r[at + line.size() + 1] - '0';
    }
    return value;
}

// Whether this process has the device open: what fuser would say about us.
bool WeHaveOpen(const std::string& node) {
    struct stat want;
    if (::stat(node.c_str(), &want) != 0) return false;
    bool found = false;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        struct stat st;
        std::string fd = std::string("/proc/self/fd/") + e->d_name;
        char target[64] = {};
        if (::readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/dev/", 5) == 0 && ::stat(fd.c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == want.st_rdev)
            found = true;
    }
    if (d) ::closedir(d);
    return found;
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
    const char* traceKey; // "uart" or "ftdi"; "" where the model tells nothing
};
const Device kUart{"COM2", "/dev/ttyS1", "ttyS1", "uart"};
const Device kAdapter{"COM9", "/dev/ttyUSB0", "ttyUSB0", "ftdi"};
const Device kBoard{"COM25", "/dev/ttyACM0", "", ""};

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

    Lab& lab = Lab::Get();
    std::unique_ptr<TF1> form;
    static AcmBoard* board;
};
AcmBoard* DeviceLab::board = nullptr;

TEST_F(DeviceLab, TheScanListsTheSerialPortsOfARealMachineAndLeavesEachAsItSays) {
    const std::size_t mark = lab.Mark();
    ScanPorts();
    EXPECT_EQ(PortList, AnsiString("COM2, COM9, COM25, "));
    const std::vector<std::string> trace = lab.Trace(mark);
    for (const std::string& r : trace)
        std::printf("  %s\n", r.c_str());

    // Each probe leaves 38400 baud, even parity, 8 data bits, 1 stop bit, DTR and RTS down.
    EXPECT_EQ(Last(trace, "uart-baud"), "38400");
    EXPECT_EQ(Last(trace, "uart-line"), "8E1");
    EXPECT_EQ(LastModemLine(Records(trace, "uart-mcr"), "dtr"), 0);
    EXPECT_EQ(LastModemLine(Records(trace, "uart-mcr"), "rts"), 0);
    EXPECT_EQ(Last(trace, "ftdi-baud"), "38400");
    EXPECT_EQ(Last(trace, "ftdi-line"), "8E1");
    EXPECT_EQ(LastModemLine(Records(trace, "ftdi-mdm"), "dtr"), 0);
    EXPECT_EQ(LastModemLine(Records(trace, "ftdi-mdm"), "rts"), 0);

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

// What the 16550 and the FTDI chip are told for each definition, as their models saw it. Where
// the hardware cannot do what was asked, the row says what it got instead.
TEST_F(DeviceLab, LineSettingsReachTheHardwareAsTyped) {
    constexpr const char* kKept = "kept"; // the hardware keeps what it had before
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
        // An FTDI chip has no 5 or 6 data bits: for 6 the driver keeps the size it had (7,
        // from the row before); for 5 it sends its 5-bit quirk (0: the chip falls back to 8).
        {"9600,N,6", "9600", "6N1", "9600", "7N1"},
        {"9600,N,5", "9600", "5N1", "9600", "0N1"},
        // Below 183 baud the FTDI divisor has no room: ftdi_sio's value wraps to 275 baud.
        {"110,N,8", "110", "8N1", "275", "8N1"},
        {"300,N,8", "300", "8N1", "300", "8N1"},
        {"1200,N,8", "1200", "8N1", "1200", "8N1"},
        {"2400,N,8", "2400", "8N1", "2400", "8N1"},
        {"4800,N,8", "4800", "8N1", "4800", "8N1"},
        // The FTDI's fractional divisor gives the nearest rate it has.
        {"57600,N,8", "57600", "8N1", "57553", "8N1"},
        {"115200,N,8", "115200", "8N1", "115384", "8N1"},
        // A 16550 on the PC's 1.8432 MHz clock stops at 115200 baud.
        {"230400,N,8", kKept, "8N1", "230769", "8N1"},
        {"460800,N,8", kKept, "8N1", "461538", "8N1"},
        {"921600,N,8", kKept, "8N1", "923076", "8N1"},
        {"3000000,N,8", kKept, "8N1", "3000000", "8N1"},
    };
    std::string uartBaud;
    for (const Row& row : rows) {
        for (const Device* d : {&kUart, &kAdapter}) {
            SCOPED_TRACE(std::string(d->com) + "," + row.settings);
            const std::size_t mark = lab.Mark();
            HANDLE h = OpenPort((std::string(d->com) + "," + row.settings).c_str());
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ClosePort(h);
            const std::vector<std::string> trace = lab.Trace(mark);
            if (d == &kUart) {
                const std::string baud = Last(trace, "uart-baud");
                if (row.uartBaud == kKept)
                    EXPECT_TRUE(baud.empty() || baud == uartBaud) << baud << " was " << uartBaud;
                else
                    EXPECT_EQ(baud, row.uartBaud);
                EXPECT_EQ(Last(trace, "uart-line"), row.uartLine);
                if (!baud.empty()) uartBaud = baud;
            } else {
                EXPECT_EQ(Last(trace, "ftdi-baud"), row.ftdiBaud);
                const std::string line = Last(trace, "ftdi-line");
                EXPECT_EQ(Last(trace, "ftdi-line"), row.ftdiLine);
            }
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
    Start("COM9,9600,O,8");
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
        return Last(trace, "ftdi-baud") == "9600" && Last(trace, "ftdi-line") == "8O1";
    })) << "not opened again with the line it had";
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

TEST_F(DeviceLab, ABoardPulledOutIsTakenBackOnlyWhenTheSameOneReturns) {
    Window();
    Start("COM25,115200,N,8");
    board->Write("before");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 1; }));

    board->Unplug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", false));
    board->SetSerial("QVACM0002");
    board->Plug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", true));
    RunFor(std::chrono::milliseconds(1000));
    EXPECT_FALSE(WeHaveOpen("/dev/ttyACM0")) << "another board was opened";

    board->Unplug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", false));
    board->SetSerial("QVACM0001");
    board->Plug();
    ASSERT_TRUE(WaitForNode("/dev/ttyACM0", true));
    ASSERT_TRUE(RunUntil(Reopened));
    board->Write("after");
    ASSERT_TRUE(RunUntil([&] { return form->Me1->Lines->Count() == 2; }));
    form->Bu1->Click();
    EXPECT_EQ(LinesOf(form->Me1), (std::vector<std::string>{"before", "after"}));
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
    for (const Device* d : {&kUart, &kAdapter}) {
        for (Kind kind : {Plain, Exclusive, Lock, DuringTheChecks}) {
            static const char* const kHolders[] = {"a plain open", "an exclusive open",
                                                   "a lock file", "an open during the checks"};
            SCOPED_TRACE(std::string(d->com) + " held by " + kHolders[kind]);
            std::unique_ptr<Holder> holder;
            std::unique_ptr<LockFile> lock;
            std::size_t mark = 0;
            if (kind == Plain || kind == Exclusive) {
                holder = std::make_unique<Holder>(d->node, kind == Exclusive);
                ASSERT_EQ(holder->Report(1), "r");
            }
            if (kind == Lock) lock = std::make_unique<LockFile>(d->node + 5);
            if (kind == DuringTheChecks) {
                SetOpenRaceHook([&](OpenStage stage) {
                    if (holder || stage != OpenStage::BeforeOpen) return;
                    holder = std::make_unique<Holder>(d->node, false);
                    holder->Report(1);
                    mark = lab.Mark(); // what the holder's own open did to the line is its own
                });
            } else {
                mark = lab.Mark();
                ScanPorts();
                EXPECT_EQ(PortList.Bytes().find(std::string(d->com) + ","), std::string::npos)
                    << PortList.Bytes();
            }
            EXPECT_EQ(OpenPort((std::string(d->com) + ",9600,N,7").c_str()), INVALID_HANDLE_VALUE);
            SetOpenRaceHook(nullptr);
            EXPECT_EQ(Records(lab.Trace(mark), std::string(d->traceKey) + "-baud").size(), 0u);
            EXPECT_EQ(Records(lab.Trace(mark), std::string(d->traceKey) + "-line").size(), 0u);
            EXPECT_EQ(Records(lab.Trace(mark), std::string(d->traceKey) + "-mcr").size(), 0u);
            if (holder) {
                lab.Send(d->hostEnd, "ping\n");
                EXPECT_EQ(holder->Report(6).substr(0, 4), "ping") << "the holder's input was taken";
                holder.reset();
                lab.Received(d->hostEnd); // the holder's own line may echo
            }
        }
    }
}

TEST_F(DeviceLab, ABreakMidStreamLosesNoByteAroundIt) {
    HANDLE h = OpenPort("COM2,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    lab.SendAroundBreak("before", "after");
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
