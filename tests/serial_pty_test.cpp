// The serial layer and the channel on real pseudo-terminals.
#include "commapi_linux.h"
#include "holder.h"
#include "port_discovery.h"
#include "pty.h"
#include "race_hook.h"
#include "serial_port.h"
#include "streamer.h"
#include "test_env.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The system says who is behind a device number; here the test does, so that a pty can stand
// in for a USB adapter with a serial number of its own.
class StandInIdentities {
  public:
    StandInIdentities() {
        SetDeviceIdentityLookup([this](unsigned major, unsigned minor) {
            std::lock_guard lock(mutex_);
            commapi::DeviceIdentity id;
            id.kind = commapi::DeviceIdentity::Usb;
            id.vendor = "0403";
            id.product = "6001";
            id.serial = serials_[makedev(major, minor)];
            return id;
        });
    }
    ~StandInIdentities() { SetDeviceIdentityLookup(nullptr); }
    void Give(const Pty& device, const std::string& serial) {
        struct stat st {};
        ASSERT_EQ(stat(device.slavePath().c_str(), &st), 0);
        std::lock_guard lock(mutex_);
        serials_[st.st_rdev] = serial;
    }

  private:
    std::mutex mutex_;
    std::map<dev_t, std::string> serials_;
};

// Takes from the port while the writer streams, `every` apart, then until everything it sent
// has arrived in `got`: false when it never does.
bool TakeWhileStreaming(Streamer& writer, const std::function<void()>& take,
                        const std::vector<unsigned char>& got, std::chrono::microseconds every) {
    while (!writer.Done()) {
        take();
        std::this_thread::sleep_for(every);
    }
    writer.Join();
    return WaitFor([&] {
        take();
        return got.size() >= writer.Sent().size();
    });
}

class PtyPort : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device.ok());
        device.LinkAs("COM3");
    }
    // Opens COM3, has the device send `sent`, then hangs the device up.
    HANDLE OpenThenHangUpAfter(const char* definition, const std::string& sent) {
        HANDLE h = OpenPort(definition);
        if (h == INVALID_HANDLE_VALUE) return h;
        device.Write(sent);
        EXPECT_TRUE(WaitFor([&] { return Waiting(h) == sent.size(); }));
        device.Hangup();
        return h;
    }
    // The adapter "A50285BI" monitored at 19200 8N1 sends "one" and is pulled out: the port
    // stays open with what it sent read, waiting for the adapter to come back.
    HANDLE AdapterPulledOut(StandInIdentities& identities) {
        identities.Give(device, "A50285BI");
        HANDLE h = OpenThenHangUpAfter("COM3,19200,N,8", "one");
        if (h == INVALID_HANDLE_VALUE) return h;
        unsigned char area[16];
        EXPECT_EQ(ReadPort(h, area, sizeof area), 3);
        EXPECT_TRUE(WaitFor([&] { return Gone(h); }));
        return h;
    }
    // Opens COM3 with every pause of its reader long: after a read the reader waits until the
    // port closes or the test ends the pause. Pauses are as usual again after the test.
    HANDLE OpenWithLongPauses() {
        SetSerialReadPause(60000);
        longPauses_ = true;
        return OpenPort("COM3,115200,N,8");
    }
    void TearDown() override {
        if (longPauses_) SetSerialReadPause(-1);
    }
    static bool Gone(HANDLE h) {
        DWORD errors = 0;
        COMSTAT stat{};
        return !ClearCommError(h, &errors, &stat);
    }
    Pty device;
    bool longPauses_ = false;
};

TEST_F(PtyPort, OpenMakesTheLineRawAndNothingIsEverSentBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(device.master(), &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u) << "a fresh pty echoes; the open must stop that";

    HANDLE h = OpenPort("COM3,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    termios after{};
    ASSERT_EQ(tcgetattr(device.master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&after), B38400);

    // XON/XOFF, CR, LF and the interrupt character: none may bring a byte back.
    const std::string sent = "hello\x11\x13\r\n\x03\x1a";
    device.Write(sent);
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) == sent.size(); }));
    unsigned char area[64];
    ASSERT_EQ(ReadPort(h, area, sizeof area), static_cast<int>(sent.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), sent.size()), sent);
    ClosePort(h);
    EXPECT_TRUE(device.Drain().empty());
}

TEST_F(PtyPort, APortHeldByOneOpenIsRefusedToTheNextUntilClosed) {
    HANDLE first = OpenPort("COM3,38400,E,8");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    termios held{};
    tcgetattr(device.master(), &held);

    EXPECT_EQ(OpenPort("COM3,9600,N,7"), INVALID_HANDLE_VALUE);
    termios still{};
    tcgetattr(device.master(), &still);
    EXPECT_EQ(cfgetospeed(&still), cfgetospeed(&held)) << "the refused open touched the line";

    ClosePort(first);
    HANDLE again = OpenPort("COM3,38400,E,8");
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    ClosePort(again);
}

TEST_F(PtyPort, AReadTakesWhatWaitedAndLeavesTheRestQueued) {
    HANDLE h = OpenPort("COM3,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    device.Write("0123456789");
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) == 10; }));
    unsigned char area[16] = {};
    EXPECT_EQ(ReadPort(h, area, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 4), "0123");
    EXPECT_EQ(ReadPort(h, area, 16), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 6), "456789");
    EXPECT_EQ(ReadPort(h, area, 16), 0);
    device.Write("AB");
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) == 2; }));
    EXPECT_EQ(ReadPort(h, area, 16), 2);
    ClosePort(h);
}

// While the reader pauses between arrivals, a count still takes in everything the device sent
// before it, in the order sent.
TEST_F(PtyPort, ACountTakesEverythingTheDeviceSentBeforeItWhileTheReaderPauses) {
    HANDLE h = OpenWithLongPauses();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SerialPacing(h), commapi::Pacing::HeldBack) << "a pseudo-terminal waits when full";
    std::string sent = "start", got;
    device.Write(sent);
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) == sent.size(); })); // and the reader pauses
    unsigned char area[700];
    for (int round = 0; round < 300; ++round) {
        std::string piece;
        // Now and then more than the 4 KB the tty hands a reader at once.
        const int size = round % 10 == 9 ? 6000 : 1 + (round * 37) % 1500;
        for (int i = 0; i < size; ++i)
            piece += static_cast<char>('!' + (sent.size() + piece.size()) % 90);
        device.Write(piece);
        sent += piece;
        ASSERT_EQ(Waiting(h), sent.size() - got.size()) << "round " << round;
        const int n = ReadPort(h, area, round % 3 ? static_cast<int>(sizeof area) : 0);
        got.append(reinterpret_cast<char*>(area), static_cast<std::size_t>(n));
    }
    while (const int n = ReadPort(h, area, sizeof area))
        got.append(reinterpret_cast<char*>(area), static_cast<std::size_t>(n));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    ClosePort(h);
}

// A read that finds the tty's 4 KB for its reader full is followed at once by another, in the
// same wake: what waits behind those 4 KB is taken before the reader pauses, not left to fill
// the terminal and hold its writer back.
TEST_F(PtyPort, AReaderThatFindsTheTtyFullReadsWhatWaitsBehindBeforeItPauses) {
    HANDLE h = OpenWithLongPauses();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string sent = "s";
    device.Write(sent);
    ASSERT_TRUE(WaitFor([&] { return SerialQueuedByReader(h) == 1; })); // and the reader pauses
    for (int i = 0; i < 8190; ++i)
        sent += static_cast<char>('!' + i % 90);
    device.Write(sent.substr(1));
    // The tty hands its reader 4 KB at most; the rest waits behind them.
    const int slave = open(device.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(WaitFor([&] {
        int ready = 0;
        return ioctl(slave, FIONREAD, &ready) == 0 && ready >= 4095;
    }));
    close(slave);
    EndSerialReadPause(h);
    EXPECT_TRUE(WaitFor([&] { return SerialQueuedByReader(h) == sent.size(); }))
        << SerialQueuedByReader(h) << " of " << sent.size();
    std::string got(sent.size() + 1, '\0');
    got.resize(static_cast<std::size_t>(
        ReadPort(h, reinterpret_cast<unsigned char*>(got.data()), static_cast<int>(got.size()))));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    ClosePort(h);
}

// Counts, reads and the reader's own paced reads take turns on one stream: nothing is lost or
// put out of order.
TEST_F(PtyPort, APacedStreamReadWhileCountedArrivesWholeAndInOrder) {
    HANDLE h = OpenPort("COM3,115200,N,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Streamer writer(device.master(), 300.0 * 1024, std::chrono::milliseconds(1500), 9);
    writer.Start();
    std::vector<unsigned char> got;
    unsigned char area[3000];
    auto take = [&] {
        const int n = ReadPort(h, area, Waiting(h) % 2 ? 700 : static_cast<int>(sizeof area));
        got.insert(got.end(), area, area + n);
    };
    ASSERT_TRUE(TakeWhileStreaming(writer, take, got, std::chrono::milliseconds(3)));
    EXPECT_TRUE(got == writer.Sent()) << got.size() << " of " << writer.Sent().size();
    ClosePort(h);
}

TEST_F(PtyPort, AHangUpKeepsWhatArrivedThenReadsAsNothingAndCloseStillWorks) {
    HANDLE h = OpenThenHangUpAfter("COM3,38400,E,8", "xyz");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char area[16];
    EXPECT_EQ(ReadPort(h, area, sizeof area), 3) << "received before the hang-up: not lost";
    ASSERT_TRUE(WaitFor([&] { return Gone(h); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadPort(h, area, sizeof area), 0);
    EXPECT_EQ(ClosePort(h), INVALID_HANDLE_VALUE);
}

// Time for several attempts of the reader to open a device again. Nothing can be awaited when
// the point is that nothing happens.
void LetTheReaderTryAgain() {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

bool Echoes(const Pty& device) {
    termios t{};
    return tcgetattr(device.master(), &t) == 0 && (t.c_lflag & ECHO);
}

TEST_F(PtyPort, OnlyTheSameAdapterIsPickedUpAgainWhenItComesBack) {
    StandInIdentities identities;
    HANDLE h = AdapterPulledOut(identities);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char area[16];

    Pty stranger; // another adapter of the same model, under the same name
    identities.Give(stranger, "FT99ZZ");
    stranger.LinkAs("COM3");
    LetTheReaderTryAgain();
    EXPECT_TRUE(Echoes(stranger)) << "another adapter was opened";

    Pty back; // the monitored adapter, plugged in again
    identities.Give(back, "A50285BI");
    back.LinkAs("COM3");
    ASSERT_TRUE(WaitFor([&] {
        termios t{};
        return !Echoes(back) && tcgetattr(back.master(), &t) == 0 && cfgetospeed(&t) == B19200;
    })) << "reopened raw, with the line settings it had";
    back.Write("two");
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) == 3; }));
    ASSERT_EQ(ReadPort(h, area, sizeof area), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 3), "two");
    ClosePort(h);
}

// Opens of a node seen from elsewhere: an open through any name of the inode is reported.
class OpenWatch {
  public:
    explicit OpenWatch(const std::string& path) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool Opened() const {
        alignas(inotify_event) char events[4096];
        return read(fd_, events, sizeof events) > 0;
    }

  private:
    int fd_ = -1;
};

// The monitored adapter comes back, and while the open checks it, it is pulled out again and
// another adapter takes its device number. The kernel raises DTR and RTS at every open, which
// resets many boards: the other adapter must not be opened at all.
TEST_F(PtyPort, AnotherAdapterThatTakesTheNumberDuringTheChecksIsNeverOpened) {
    StandInIdentities identities;
    HANDLE h = AdapterPulledOut(identities);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    Pty back;
    identities.Give(back, "A50285BI");
    std::atomic<bool> swapped{false};
    std::unique_ptr<OpenWatch> watch;
    std::optional<RaceHook> hook;
    hook.emplace([&](OpenStage stage) {
        if (stage != OpenStage::BeforeOpen || swapped) return;
        identities.Give(back, "FT99ZZ"); // the number is now another adapter's
        watch = std::make_unique<OpenWatch>(back.slavePath());
        swapped = true;
    });
    back.LinkAs("COM3");
    ASSERT_TRUE(WaitFor([&] { return swapped.load(); })) << "no open was attempted";
    LetTheReaderTryAgain();
    hook.reset();
    ASSERT_TRUE(watch->ok());
    EXPECT_FALSE(watch->Opened()) << "the other adapter was opened";
    EXPECT_TRUE(Echoes(back)) << "the other adapter's line was changed";
    ClosePort(h);
}

TEST(PtyReuse, ANewTerminalUnderTheNumberOfOneThatHungUpIsNotOpened) {
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->ok());
    first->LinkAs("COM5");
    const std::string number = first->slavePath();
    HANDLE h = OpenPort("COM5,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    first->Hangup();
    ASSERT_TRUE(WaitFor([&] {
        DWORD errors = 0;
        COMSTAT stat{};
        return !ClearCommError(h, &errors, &stat);
    }));

    Pty next; // a terminal window, an ssh login
    ASSERT_TRUE(next.ok());
    if (next.slavePath() != number) {
        ClosePort(h);
        GTEST_SKIP() << "the new terminal got " << next.slavePath() << ", not " << number;
    }
    termios typing{};
    ASSERT_EQ(tcgetattr(next.master(), &typing), 0);
    typing.c_lflag &= ~static_cast<tcflag_t>(ECHO); // so the keys are not echoed to the test
    ASSERT_EQ(tcsetattr(next.master(), TCSANOW, &typing), 0);
    next.Write("ls\n");
    LetTheReaderTryAgain();

    termios after{};
    ASSERT_EQ(tcgetattr(next.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, typing.c_lflag) << "the terminal was made raw";
    EXPECT_EQ(Waiting(h), 0u);
    int slave = open(next.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    char keys[8] = {};
    EXPECT_EQ(read(slave, keys, sizeof keys), 3) << "the user's keys were taken";
    close(slave);
    ClosePort(h);
}

TEST_F(PtyPort, WhatTheDeviceSentBeforeTheOpenIsNotThisRunsTraffic) {
    termios quiet{};
    ASSERT_EQ(tcgetattr(device.master(), &quiet), 0);
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO); // the stale bytes must not echo to the test
    ASSERT_EQ(tcsetattr(device.master(), TCSANOW, &quiet), 0);
    device.Write("stale output\n");
    HANDLE h = OpenPort("COM3,38400,E,8");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    device.Write("fresh");
    ASSERT_TRUE(WaitFor([&] { return Waiting(h) >= 5; }));
    unsigned char area[64];
    int n = ReadPort(h, area, sizeof area);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), static_cast<std::size_t>(n)), "fresh");
    ClosePort(h);
}

// The reader stops taking bytes while the queue is full; the pty then holds the writer back.
TEST_F(PtyPort, AFullQueueHoldsTheSenderBackAndLosesNothing) {
    constexpr std::size_t limit = 4096;
    SetSerialQueueLimit(limit);
    HANDLE h = OpenPort("COM3,38400,E,8");
    SetSerialQueueLimit(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Streamer writer(device.master(), 64.0 * 1024 * 1024, std::chrono::milliseconds(700), 5);
    writer.Start();
    std::vector<unsigned char> got;
    DWORD mostWaiting = 0;
    unsigned char area[1000];
    auto readSome = [&] {
        mostWaiting = std::max(mostWaiting, Waiting(h));
        int n = ReadPort(h, area, sizeof area);
        got.insert(got.end(), area, area + n);
    };
    // A slow reader: the writer outruns it many times over.
    ASSERT_TRUE(TakeWhileStreaming(writer, readSome, got, std::chrono::microseconds(200)));
    EXPECT_LE(mostWaiting, limit);
    EXPECT_GT(writer.Sent().size(), 50 * limit) << "the queue never filled";
    EXPECT_TRUE(got == writer.Sent())
        << got.size() << " bytes received of " << writer.Sent().size();
    ClosePort(h);
}

TEST_F(PtyPort, APortAnotherProgramHasOpenIsNeitherListedNorTouched) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "holder set exclusive mode" : "plain open");
        Holder holder(device.slavePath(), exclusive);
        ASSERT_EQ(holder.Report(1), "r");
        termios before{};
        ASSERT_EQ(tcgetattr(device.master(), &before), 0);

        ScanPorts();
        EXPECT_EQ(PortList, AnsiString("")) << "listed";
        EXPECT_EQ(OpenPort("COM3,9600,N,7"), INVALID_HANDLE_VALUE);
        termios after{};
        ASSERT_EQ(tcgetattr(device.master(), &after), 0);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo or canonical mode changed";
        EXPECT_EQ(after.c_iflag, before.c_iflag);

        device.Write("ping\n");
        // The holder's line echoes back to the device side, as its own terminal would.
        EXPECT_EQ(holder.Report(6), std::string("ping\n") + (exclusive ? "X" : "-"))
            << "the holder's input was taken, or its exclusive mode cleared";
        device.Drain();
    }
}

// A program that opens the port while the open looks for other holders gets in before our
// exclusive mode can keep it out: the open backs out and leaves that program's line alone,
// and its exclusive mode as that program left it.
TEST_F(PtyPort, AProgramThatGetsInDuringTheChecksKeepsThePort) {
    struct Case {
        const char* what;
        OpenStage readsFrom;         // it starts waiting for a line before our open, or during it
        bool setsExclusive;          // it sets exclusive mode while our open has the line in hand
        const char* reportAfterPing; // the line it read, and whether its exclusive mode holds
    } const cases[] = {
        {"waiting before", OpenStage::BeforeOpen, false, "ping\n-"},
        {"waiting during", OpenStage::Silenced, false, "ping\n-"},
        {"exclusive during", OpenStage::Silenced, true, "ping\nX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Holder> holder;
        std::optional<RaceHook> hook;
        hook.emplace([&](OpenStage stage) {
            if (stage == OpenStage::BeforeOpen && !holder) {
                holder = std::make_unique<Holder>(device.slavePath(), false, true);
                holder->Report(1);
            }
            if (stage == c.readsFrom && holder) {
                if (c.setsExclusive) {
                    // The mode belongs to the tty, whichever descriptor sets it.
                    const int fd = open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
                    close(fd);
                }
                holder->Go();
                ASSERT_TRUE(holder->Sleeping());
            }
        });
        termios before{};
        ASSERT_EQ(tcgetattr(device.master(), &before), 0);
        EXPECT_EQ(OpenPort("COM3,9600,N,7"), INVALID_HANDLE_VALUE);
        hook.reset();
        ASSERT_TRUE(holder);
        termios after{};
        ASSERT_EQ(tcgetattr(device.master(), &after), 0);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line was changed under the holder";
        device.Write("ping\n");
        EXPECT_EQ(holder->Report(6), c.reportAfterPing)
            << "the holder's input was taken, or its exclusive mode changed";
        holder.reset();
        device.Drain();
    }
}

TEST_F(PtyPort, APortNamedByALiveLockFileIsLeftAlone) {
    const std::filesystem::path locks = TestDeviceDir() / "locks";
    std::filesystem::create_directories(locks);
    SetSerialLockDirectories({locks.string()});
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    struct Case {
        pid_t pid;
        bool opens;
    } const cases[] = {{1, false}, {gone, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        std::ofstream(locks / "LCK..COM3") << std::setw(10) << c.pid << "\n";
        HANDLE h = OpenPort("COM3,38400,E,8");
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        ClosePort(h);
    }
    SetSerialLockDirectories({});
    std::filesystem::remove_all(locks);
}

// Without its reader thread a port is no port: the open fails and leaves nothing held.
TEST_F(PtyPort, AReaderThatCannotStartLeavesThePortFree) {
    ASSERT_EQ(chmod(device.slavePath().c_str(), 0666), 0);
    ASSERT_EQ(chmod(TestDeviceDir().c_str(), 0711), 0);
    pid_t child = fork();
    if (child == 0) {
        rlimit was{};
        getrlimit(RLIMIT_NPROC, &was);
        rlimit one{1, was.rlim_max}; // this process alone: no thread can be added
        if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(3);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        if (OpenPort("COM3,38400,E,8") != INVALID_HANDLE_VALUE) _exit(1);
        setrlimit(RLIMIT_NPROC, &was);
        HANDLE h = OpenPort("COM3,38400,E,8");
        _exit(h == INVALID_HANDLE_VALUE ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(TestDeviceDir().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (WEXITSTATUS(status) == 1 ? "opened without a reader" : "left held after failing");
}

TEST_F(PtyPort, AnInvalidRecordNeverReachesTheLine) {
    HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("COM3:Baud=19200 Parity=N Data=8 Stop=1", &dcb));
    ASSERT_TRUE(SetCommState(h, &dcb));
    DCB zero{};
    EXPECT_FALSE(SetCommState(h, &zero));
    termios t{};
    tcgetattr(device.master(), &t);
    EXPECT_EQ(cfgetospeed(&t), B19200) << "B0 would have hung the line up";

    dcb.BaudRate = 250000; // not one of the B constants
    EXPECT_TRUE(SetCommState(h, &dcb));
    // Modem lines: a pty has none, and says so.
    EXPECT_FALSE(EscapeCommFunction(h, CLRDTR));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h)) << "a closed handle is no longer known";
}

TEST(HostileDefinitions, RefusedBeforeAnythingIsOpened) {
    Pty device;
    ASSERT_TRUE(device.ok());
    // A 40-byte path that does lead to a device: too long for the working texts all the same.
    std::filesystem::path longLink = TestDeviceDir() / "long";
    std::filesystem::create_directories(longLink);
    std::string path = (longLink / std::string(40 - longLink.string().size() - 1, 'p')).string();
    ASSERT_EQ(path.size(), 40u);
    ASSERT_EQ(symlink(device.slavePath().c_str(), path.c_str()), 0);
    termios before{};
    tcgetattr(device.master(), &before);
    const std::string cases[] = {
        path + ",38400,E,8",
        std::string(5000, 'C'),
        "COM1," + std::string(4990, '9'),
        "COM1,38400," + std::string(40, 'E') + ",8",
        "\x80\x81\xfe\xff,38400,E,8",
        "..,38400,E,8",
    };
    for (const std::string& definition : cases) {
        SCOPED_TRACE(definition.substr(0, 60));
        EXPECT_EQ(OpenPort(definition.c_str()), INVALID_HANDLE_VALUE);
    }
    termios after{};
    tcgetattr(device.master(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the device was opened";
    std::filesystem::remove_all(longLink);
}

TEST(PortNames, PermissionDeniedIsRefused) {
    Pty device;
    ASSERT_TRUE(device.ok());
    device.LinkAs("COM2");
    ASSERT_EQ(chmod(device.slavePath().c_str(), 0600), 0);
    // The device directory itself may be passed through; only the device is closed to others.
    ASSERT_EQ(chmod(TestDeviceDir().c_str(), 0711), 0);
    // Root opens anything: ask as an unprivileged user, in a child of its own.
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        HANDLE h = CreateFileA("\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        _exit(h == INVALID_HANDLE_VALUE && SerialLastErrno() == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(TestDeviceDir().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PortNames, ComNumbersFallBackToTheMatching8250Node) {
    Pty device;
    ASSERT_TRUE(device.ok());
    device.LinkAs("ttyS6");
    HANDLE h = OpenPort("com7,38400,E,8");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    ClosePort(h);
    EXPECT_EQ(OpenPort("COM8,38400,E,8"), INVALID_HANDLE_VALUE);
}

TEST(PortNames, WhatIsNotASerialDeviceIsRefusedBeforeItIsOpened) {
    std::filesystem::path dir = TestDeviceDir() / "hostile";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "data";
    mkfifo((dir / "fifo").c_str(), 0600);
    struct Case {
        std::string name;
        int err;
    } const cases[] = {
        {"\\\\.\\" + (dir / "file").string(), ENOTTY},
        {"\\\\.\\" + dir.string(), ENOTTY},
        {"\\\\.\\" + (dir / "fifo").string(), ENOTTY}, // opening a FIFO would block
        {"\\\\.\\" + (dir / "missing").string(), ENOENT},
        {"\\\\.\\/dev/null", ENOTTY},
        {"\\\\.\\/dev/tty", ENOTTY},
        {"\\\\.\\/dev/console", ENOTTY},
        {"\\\\.\\/dev/ptmx", ENOTTY},
        {"\\\\.\\..", ENOENT},
        {"\\\\.\\COM99", ENOENT},
        {"\\\\.\\\x82\xa0", ENOENT},
        {"COM1", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateFileA(c.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(SerialLastErrno(), c.err);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
