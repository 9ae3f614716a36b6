/*
 * Checks the pure rules behind opening and driving a serial line. A mode text is parsed into a
 * DCB, the DCB is checked, its size, parity and stop fields are mapped to termios control flags,
 * and those flags are read back into a DCB. Further checks cover the rate a line really gets from
 * its driver's facts, raw and silent termios modes, how a port name becomes a device path, and
 * which devices may be opened. They also cover when a reappearing device counts as the same one,
 * how a lock file's pid is read, and how long a reader pauses between reads.
 */
#include "line_rules.h"

#include <gtest/gtest.h>
#include <string>

using namespace commapi;

namespace {

// Gives every field a test inspects a nonzero value of its own, so a check can tell which fields a
// call wrote and which it left as they were.
DCB Marked() {
    DCB dcb{};
    dcb.BaudRate = 1200;
    dcb.ByteSize = 7;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonLim = 77; // never touched by the parser
    dcb.fBinary = 1;
    return dcb;
}

// Shows what the parser accepts. The part before the colon may be a COM name in either case, a
// device path or nothing at all. Keys and parity letters ignore case, extra blanks and a trailing
// blank are allowed, and Stop=1.5 gives ONE5STOPBITS.
TEST(ParseCommSettings, AcceptedTexts) {
    struct Case {
        const char* text;
        DWORD baud;
        BYTE data, parity, stop;
    } const cases[] = {
        {"COM9:Baud=38400 Parity=E Data=8 Stop=1", 38400, 8, EVENPARITY, ONESTOPBIT},
        {"com12:baud=9600 parity=n data=7 stop=2", 9600, 7, NOPARITY, TWOSTOPBITS},
        {"Baud=115200 Parity=O Data=5 Stop=1.5", 115200, 5, ODDPARITY, ONE5STOPBITS},
        {"COM1:Baud=250000   Parity=M  Data=6 Stop=1", 250000, 6, MARKPARITY, ONESTOPBIT},
        {"COM1:BAUD=300 PARITY=s DATA=8 STOP=1 ", 300, 8, SPACEPARITY, ONESTOPBIT},
        {"/dev/ttyUSB0:Baud=57600 Parity=N Data=8 Stop=1", 57600, 8, NOPARITY, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh record for each case keeps one case's results from making the next case's checks
        // pass.
        DCB dcb = Marked();
        ASSERT_TRUE(ParseCommSettings(c.text, dcb));
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.ByteSize, c.data);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stop);
        // Baud, size, parity and stop are the only fields a successful parse may write.
        EXPECT_EQ(dcb.XonLim, 77);
        EXPECT_EQ(dcb.fBinary, 1u);
    }
}

// Each text breaks one rule: an empty value, a blank after '=', an unknown or doubled parity
// letter, data bits of 1 or 9, a stop value other than 1, 1.5 or 2, a baud that is negative or
// over 32 bits, an unknown key, a missing blank or '=', no settings, or a bad port prefix.
TEST(ParseCommSettings, RejectedTextsLeaveTheRecordAlone) {
    const char* const cases[] = {
        "COM9:Baud= Parity= Data= Stop=1",        // empty values
        ":Baud= Parity= Data= Stop=1",            // what an empty definition gives
        "COM3:Baud=38400 Parity=O Data=1 Stop=1", // data bits out of range
        "COM9:Baud=38400 Parity=E Data= Stop=1",
        "COM9:Baud= 38400 Parity=E Data=8 Stop=1", // blank after '='
        "COM9:Baud=38400 Parity=X Data=8 Stop=1",
        "COM9:Baud=38400 Parity=EE Data=8 Stop=1",
        "COM9:Baud=38400 Parity=E Data=9 Stop=1",
        "COM9:Baud=38400 Parity=E Data=8 Stop=3",
        "COM9:Baud=38400 Parity=E Data=8 Stop=1.0",
        "COM9:Baud=-1 Parity=E Data=8 Stop=1",
        "COM9:Baud=4294967296 Parity=E Data=8 Stop=1", // over 32 bits
        "COM9:Speed=38400",
        "COM9:Baud=38400Parity=E",
        "COM9:Baud",
        "COM9:",
        "COM:Baud=38400",
        "COMX:Baud=38400",
        "\x82\xa0:Baud=38400",
        "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        DCB dcb = Marked();
        EXPECT_FALSE(ParseCommSettings(text, dcb));
        // A failed parse writes none of the fields, even those before the bad token: with
        // "Baud=38400 Parity=X", BaudRate must still be 1200.
        EXPECT_EQ(dcb.BaudRate, 1200u);
        EXPECT_EQ(dcb.ByteSize, 7);
        EXPECT_EQ(dcb.Parity, ODDPARITY);
        EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    }
    DCB dcb = Marked();
    // A null text is rejected like any other bad text.
    EXPECT_FALSE(ParseCommSettings(nullptr, dcb));
}

TEST(DcbIsApplicable, AZeroedRecordNeverReachesTheLine) {
    DCB dcb{};
    EXPECT_FALSE(DcbIsApplicable(dcb)); // baud 0 would be B0: hang up
    dcb = Marked();
    EXPECT_TRUE(DcbIsApplicable(dcb));
    // Each lambda spoils one field of an otherwise good record, and that field alone must make the
    // record unusable. The unary + turns each captureless lambda into a function pointer, so the
    // initializer list has a single element type.
    for (auto spoil : {+[](DCB& d) { d.BaudRate = 0; }, +[](DCB& d) { d.ByteSize = 4; },
                       +[](DCB& d) { d.ByteSize = 9; }, +[](DCB& d) { d.Parity = 5; },
                       +[](DCB& d) { d.StopBits = 3; }}) {
        DCB bad = Marked();
        spoil(bad);
        EXPECT_FALSE(DcbIsApplicable(bad));
    }
}

// Only the size, parity and stop bits change. Mark and space parity both set CMSPAR, and PARODD
// tells mark from space. ONE5STOPBITS sets CSTOPB, as two stop bits do.
TEST(CflagForDcb, MapsSizeParityAndStopBits) {
    struct Case {
        BYTE data, parity, stop;
        tcflag_t expected;
    } const cases[] = {
        {8, NOPARITY, ONESTOPBIT, CS8},
        {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
        {6, ODDPARITY, TWOSTOPBITS, CS6 | PARENB | PARODD | CSTOPB},
        {5, MARKPARITY, ONE5STOPBITS, CS5 | PARENB | PARODD | CMSPAR | CSTOPB},
        {8, SPACEPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR},
    };
    // These bits are not the mapping's to change and must come through as they were.
    const tcflag_t keep = CLOCAL | CREAD | HUPCL;
    for (const Case& c : cases) {
        DCB dcb = Marked();
        dcb.ByteSize = c.data;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stop;
        // Start from the opposite bits so that every one the mapping should clear is set.
        tcflag_t before = keep | CS8 | PARENB | PARODD | CMSPAR | CSTOPB;
        // For example, with 8 data bits, no parity and one stop bit, the result is keep | CS8, so
        // PARENB, PARODD, CMSPAR and CSTOPB must all be cleared.
        EXPECT_EQ(CflagForDcb(before, dcb), keep | c.expected) << int(c.data) << int(c.parity);
    }
}

TEST(DcbForLine, ReadsSizeParityAndStopBitsBack) {
    struct Case {
        tcflag_t cflag;
        BYTE data, parity, stop;
    } const cases[] = {
        {CS8, 8, NOPARITY, ONESTOPBIT},
        {CS7 | PARENB, 7, EVENPARITY, ONESTOPBIT},
        {CS6 | PARENB | PARODD | CSTOPB, 6, ODDPARITY, TWOSTOPBITS},
        {CS5 | PARENB | PARODD | CMSPAR | CSTOPB, 5, MARKPARITY, ONE5STOPBITS},
        {CS8 | PARENB | CMSPAR, 8, SPACEPARITY, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        DCB dcb = Marked();
        // CLOCAL and CREAD are added to show that bits outside the mapping do not change what is
        // read back. The baud passed in is stored unchanged.
        DcbForLine(c.cflag | CLOCAL | CREAD, 74880, dcb);
        EXPECT_EQ(dcb.BaudRate, 74880u);
        EXPECT_EQ(dcb.ByteSize, c.data);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stop);
        // Mapping the record back must give the same flags, so the two functions are inverse on
        // these five rows. That includes CS5 with CSTOPB, which reads back as ONE5STOPBITS.
        EXPECT_EQ(CflagForDcb(CLOCAL, dcb), CLOCAL | c.cflag) << "not the way back";
    }
}

// Drivers report the rate asked for; what the line runs at is the divisor's.
TEST(RateMade, WhatTheDivisorGivesNotWhatTheDriverNoted) {
    // The 16550 rows fit a whole divisor of the base, rounded to the nearest. For example,
    // 115200/74880 ≈ 1.54 gives a divisor of 2, so 57600 baud. Likewise 115200/31250 ≈ 3.69 gives
    // 4, so 28800, and 1500000/74880 ≈ 20.03 gives 20, so 75000. Drivers or bases without a rule
    // here keep the reported rate.
    struct Case {
        const char* what;
        std::uint32_t reported;
        RateFacts facts;
        std::uint32_t made;
    } const cases[] = {
        {"16550, 74880", 74880, {4, 115200, "serial8250"}, 57600},
        {"16550, 31250", 31250, {4, 115200, "serial8250"}, 28800},
        {"16550, 115200", 115200, {4, 115200, "serial8250"}, 115200},
        {"16550, 9600", 9600, {4, 115200, "serial8250"}, 9600},
        {"16550, 50", 50, {4, 115200, "serial8250"}, 50},
        {"16550 on a fast clock, 74880", 74880, {4, 1500000, "serial"}, 75000},
        {"8250 below its smallest rate", 1, {1, 115200, "serial8250"}, 0},
        {"FTDI, 74880", 74880, {0, 24000000, "ftdi_sio"}, 74766},
        {"FTDI, 57600", 57600, {0, 24000000, "ftdi_sio"}, 57554},
        {"FTDI, 3000000", 3000000, {0, 24000000, "ftdi_sio"}, 3000000},
        {"FTDI, 184", 184, {0, 24000000, "ftdi_sio"}, 184},
        {"FTDI, 110: its divisor wraps", 110, {0, 24000000, "ftdi_sio"}, 0},
        {"FTDI of another base", 74880, {0, 60000000, "ftdi_sio"}, 74880},
        {"CDC-ACM: the board's own", 74880, {0, 74880, "cdc_acm"}, 74880},
        {"no serial info", 74880, {}, 74880},
        {"PL011, fractional", 74880, {32, 3000000, "uart-pl011"}, 74880},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateMade(c.reported, c.facts), c.made) << c.what;
}

// Every input flag is set first, so the check can see them all cleared. Otherwise a CR could be
// translated, XON/XOFF could stop traffic or be sent, and parity errors could be marked or
// stripped.
TEST(MakeRaw, NothingTheLineReceivesComesBackOrStopsTheSender) {
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | INPCK | IGNPAR | PARMRK | ISTRIP | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    MakeRaw(t);
    EXPECT_EQ(t.c_iflag, 0u);
    // Only OPOST is checked: with it clear, the remaining output flags have no effect.
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cflag, CS7 | PARENB | CLOCAL | CREAD); // line settings are not its business
    // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
    // nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Echo flags, IXOFF and IMAXBEL are all removed, since each can make the tty send bytes down the
// line. Input translation, canonical mode, signals and the read timing stay as they were.
TEST(MakeSilent, NothingIsSentBackYetReadingIsUnchanged) {
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | IMAXBEL;
    t.c_lflag = ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    const termios before = t;
    MakeSilent(t);
    EXPECT_EQ(t.c_iflag, ICRNL | IXON);
    EXPECT_EQ(t.c_lflag, ICANON | ISIG | IEXTEN) << "a reader of the line reads as before";
    EXPECT_EQ(t.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(t.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(ParsePortName, ComNumbersAndDevicePaths) {
    struct Case {
        const char* name;
        PortName::Kind kind;
        int number;
    } const cases[] = {
        {"\\\\.\\COM1", PortName::ComNumber, 1},
        {"\\\\.\\com9", PortName::ComNumber, 9},
        {"\\\\.\\CoM256", PortName::ComNumber, 256},
        {"\\\\.\\COM257", PortName::Invalid, 0},
        {"\\\\.\\COM0", PortName::Invalid, 0},
        {"\\\\.\\COM09", PortName::Invalid, 0},
        {"\\\\.\\COM", PortName::Invalid, 0},
        {"\\\\.\\COM1 ", PortName::Invalid, 0},
        {"\\\\.\\COM1x", PortName::Invalid, 0},
        {"\\\\.\\..", PortName::Invalid, 0},
        {"\\\\.\\", PortName::Invalid, 0},
        {"\\\\.\\ttyS0", PortName::Invalid, 0},
        {"COM1", PortName::Invalid, 0},
        {"/dev/ttyS0", PortName::Invalid, 0},
        {"\\\\.\\/dev/ttyUSB0", PortName::DevicePath, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortName p = ParsePortName(c.name);
        EXPECT_EQ(p.kind, c.kind);
        // The number is only specified for ComNumber results.
        if (c.kind == PortName::ComNumber) {
            EXPECT_EQ(p.number, c.number);
        }
    }
    EXPECT_EQ(ParsePortName("\\\\.\\/dev/ttyUSB0").path, "/dev/ttyUSB0");
    EXPECT_EQ(ParsePortName(nullptr).kind, PortName::Invalid);
}

// The map uses fixed ranges: 1 to 8 give ttyS0 to ttyS7, 9 to 24 give ttyUSB, 25 to 40 give
// ttyACM, and 41 to 50 give ttyAMA. For example, 24 − 9 = 15 gives ttyUSB15. Numbers outside 1 to
// 50 give an empty name.
TEST(ComDeviceName, TheFixedMapOfComNumbers) {
    struct Case {
        int number;
        const char* device;
    } const cases[] = {
        {1, "ttyS0"},    {8, "ttyS7"},     {9, "ttyUSB0"},  {24, "ttyUSB15"},
        {25, "ttyACM0"}, {40, "ttyACM15"}, {41, "ttyAMA0"}, {50, "ttyAMA9"},
        {51, ""},        {256, ""},        {0, ""},         {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ComDeviceName(c.number), c.device);
    }
}

// ResolvePortName asks its third argument about a candidate path. Here "aliases" says yes to any
// /d/COM path and "none" says no to everything. An existing /d/COM<n> wins, always spelled in
// upper case, even for numbers past the fixed map. Invalid numbers stay empty, and device paths
// pass through unchanged.
TEST(ResolvePortName, AnAliasWinsOverTheFixedMap) {
    struct Case {
        const char* name;
        const char* withoutAlias;
        const char* withAlias;
    } const cases[] = {
        {"COM1", "/d/ttyS0", "/d/COM1"},
        {"COM8", "/d/ttyS7", "/d/COM8"},
        {"COM9", "/d/ttyUSB0", "/d/COM9"},
        {"com9", "/d/ttyUSB0", "/d/COM9"},
        {"COM24", "/d/ttyUSB15", "/d/COM24"},
        {"COM25", "/d/ttyACM0", "/d/COM25"},
        {"COM40", "/d/ttyACM15", "/d/COM40"},
        {"COM41", "/d/ttyAMA0", "/d/COM41"},
        {"COM50", "/d/ttyAMA9", "/d/COM50"},
        {"COM51", "", "/d/COM51"},
        {"COM256", "", "/d/COM256"},
        {"COM09", "", ""},
        {"COM0", "", ""},
        {"COM257", "", ""},
        {"/dev/ttyUSB3", "/dev/ttyUSB3", "/dev/ttyUSB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("\\\\.\\") + c.name;
        auto none = [](const std::string&) { return false; };
        auto aliases = [](const std::string& p) { return p.rfind("/d/COM", 0) == 0; };
        EXPECT_EQ(ResolvePortName(name.c_str(), "/d", none), c.withoutAlias);
        EXPECT_EQ(ResolvePortName(name.c_str(), "/d", aliases), c.withAlias);
    }
}

TEST(ClassifyDevice, OnlySerialPortsAndPtySlavesOpen) {
    // The defaults describe an 8250 tty node, so each row states only the facts it varies.
    auto dev = [](unsigned major, unsigned minor, std::string subsystem = "tty",
                  std::string console = "", std::string type = "",
                  std::string driver = "serial8250") {
        DeviceFacts f;
        f.driver = driver;
        f.exists = f.isCharDevice = true;
        f.major = major;
        f.minor = minor;
        f.subsystem = subsystem;
        f.console = console;
        f.uartType = type;
        return f;
    };
    // A file that exists but is not a character device.
    DeviceFacts file;
    file.exists = true;
    struct Case {
        const char* what;
        DeviceFacts facts;
        Verdict verdict;
    } const cases[] = {
        {"missing", DeviceFacts{}, Verdict::Missing},
        {"regular file, directory or FIFO", file, Verdict::NotSerial},
        {"pty slave", dev(136, 3, ""), Verdict::Open},
        {"8250 port with a UART", dev(4, 65, "tty", "N", "4"), Verdict::Open},
        {"USB adapter (ttyUSB)", dev(188, 0, "tty", "", "", "ftdi_sio"), Verdict::Open},
        {"CDC-ACM board (ttyACM)", dev(166, 3, "tty", "", "", "cdc_acm"), Verdict::Open},
        // Every serial-core port has a type (PORT_AMBA for a PL011); USB serial drivers have none.
        {"PL011 UART (ttyAMA)", dev(204, 64, "tty", "N", "32", "uart-pl011"), Verdict::Open},
        {"PL011 UART, the console", dev(204, 64, "tty", "Y", "32", "uart-pl011"), Verdict::Console},
        {"USB gadget serial acting as console", dev(166, 0, "tty", "Y", "", "cdc_acm"),
         Verdict::Console},
        {"a tty of no hardware (ttyprintk, hvc)", dev(229, 0, "tty", "", "", ""),
         Verdict::NotSerial},
        {"ttyUSB whose driver is gone", dev(188, 1, "tty", "", "", ""), Verdict::NotSerial},
        {"the kernel's console", dev(4, 64, "tty", "Y", "4"), Verdict::Console},
        {"8250 port without a UART", dev(4, 66, "tty", "N", "0"), Verdict::NoUart},
        {"virtual console", dev(4, 1), Verdict::NotSerial},
        {"/dev/tty", dev(5, 0), Verdict::NotSerial},
        {"/dev/console", dev(5, 1), Verdict::NotSerial},
        {"/dev/ptmx", dev(5, 2), Verdict::NotSerial},
        {"watchdog", dev(10, 130, "misc"), Verdict::NotSerial},
        {"/dev/null", dev(1, 3, "mem"), Verdict::NotSerial},
        {"no sysfs entry", dev(240, 0, ""), Verdict::NotSerial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClassifyDevice(c.facts), c.verdict);
    }
}

} // namespace

namespace {

// Builds the identity of a USB adapter from its IDs, its serial and its sysfs path.
DeviceIdentity Usb(const char* vendor, const char* product, const char* serial,
                   const char* physicalPath) {
    DeviceIdentity id;
    id.kind = DeviceIdentity::Usb;
    id.vendor = vendor;
    id.product = product;
    id.serial = serial;
    id.physicalPath = physicalPath;
    return id;
}

// Builds an identity known only by its device numbers.
DeviceIdentity Other(DeviceIdentity::Kind kind, unsigned major, unsigned minor) {
    DeviceIdentity id;
    id.kind = kind;
    id.major = major;
    id.minor = minor;
    return id;
}

// For USB adapters, a serial means matching on vendor, product and serial wherever the adapter is
// plugged in. Without a serial, the model and a known, equal socket must also match. A change of
// kind never matches. Pseudo-terminals and unknown devices never match, even with the same
// numbers.
TEST(SameDevice, OnlyTheMonitoredDeviceIsOpenedAgain) {
    const char* portA = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
    const char* portB = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
    struct Case {
        const char* what;
        DeviceIdentity was, now;
        bool same;
    } const cases[] = {
        {"same serial, other socket", Usb("0403", "6001", "A50285BI", portA),
         Usb("0403", "6001", "A50285BI", portB), true},
        {"other serial, same socket", Usb("0403", "6001", "A50285BI", portA),
         Usb("0403", "6001", "A9XYZ", portA), false},
        {"same serial, other model", Usb("0403", "6001", "A50285BI", portA),
         Usb("10c4", "ea60", "A50285BI", portA), false},
        {"no serial, same model, same socket", Usb("1a86", "7523", "", portA),
         Usb("1a86", "7523", "", portA), true},
        {"no serial, same model, other socket", Usb("1a86", "7523", "", portA),
         Usb("1a86", "7523", "", portB), false},
        {"no serial, other model, same socket", Usb("1a86", "7523", "", portA),
         Usb("067b", "2303", "", portA), false},
        {"no serial then one", Usb("1a86", "7523", "", portA), Usb("1a86", "7523", "X1", portA),
         false},
        {"no serial, socket unknown", Usb("1a86", "7523", "", ""), Usb("1a86", "7523", "", ""),
         false},
        {"8250 port, same node", Other(DeviceIdentity::Node, 4, 65),
         Other(DeviceIdentity::Node, 4, 65), true},
        {"8250 port, other node", Other(DeviceIdentity::Node, 4, 65),
         Other(DeviceIdentity::Node, 4, 66), false},
        {"USB adapter where a fixed port was", Other(DeviceIdentity::Node, 188, 0),
         Usb("0403", "6001", "A50285BI", portA), false},
        {"pseudo-terminal, same number", Other(DeviceIdentity::PseudoTerminal, 136, 3),
         Other(DeviceIdentity::PseudoTerminal, 136, 3), false},
        {"unknown", Other(DeviceIdentity::Unknown, 4, 64), Other(DeviceIdentity::Unknown, 4, 64),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SameDevice(c.was, c.now), c.same);
    }
}

// Between the last check and the open the number may pass to another device: only a device
// that sysfs still describes as it did is opened.
TEST(StillTheDeviceChecked, AnyChangeOfWhatSysfsTellsIsAnotherDevice) {
    // This check is looser than SameDevice where nothing changed: an adapter with no serial and no
    // socket, or a pseudo-terminal, still passes. Any change in what is known fails.
    const char* portA = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
    struct Case {
        const char* what;
        DeviceIdentity checked, now;
        bool still;
    } const cases[] = {
        {"the same adapter", Usb("0403", "6001", "A50285BI", portA),
         Usb("0403", "6001", "A50285BI", portA), true},
        {"another serial", Usb("0403", "6001", "A50285BI", portA),
         Usb("0403", "6001", "XYZ999", portA), false},
        {"no serial, same socket", Usb("1a86", "7523", "", portA), Usb("1a86", "7523", "", portA),
         true},
        {"no serial, socket unknown", Usb("1a86", "7523", "", ""), Usb("1a86", "7523", "", ""),
         true},
        {"gone from sysfs", Usb("0403", "6001", "A50285BI", portA),
         Other(DeviceIdentity::Node, 188, 0), false},
        {"pseudo-terminal", Other(DeviceIdentity::PseudoTerminal, 136, 3),
         Other(DeviceIdentity::PseudoTerminal, 136, 3), true},
        {"fixed port", Other(DeviceIdentity::Node, 4, 65), Other(DeviceIdentity::Node, 4, 65),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StillTheDeviceChecked(c.checked, c.now), c.still) << c.what;
}

// A pid may be ASCII digits with blanks around them, or four bytes holding a binary int in host
// order. Empty input, other characters, a minus sign or overflow give 0. "1234" is read as text,
// and "abcd" gives 0.
TEST(LockFilePid, AsciiAndBinaryForms) {
    const std::int32_t binary = 4321;
    struct Case {
        std::string content;
        long pid;
    } const cases[] = {
        {"      1234\n", 1234},
        {"1234", 1234},
        {" 77 \n", 77},
        {std::string(reinterpret_cast<const char*>(&binary), 4), 4321},
        {"", 0},
        {"12a4\n", 0},
        {"-5\n", 0},
        {"99999999999999999999\n", 0},
        {"abcd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(LockFilePid(c.content.data(), c.content.size()), c.pid);
    }
}

} // namespace

// A pseudo-terminal is HeldBack. An 8250 node with a real UART type, and a USB adapter with one of
// the four listed drivers, pace at the line's rate. Cdc_acm, modem and unnamed drivers, a node
// with no UART, gadget ports and unknown kinds are not paced.
TEST(PacingOf, OnlyDevicesThatCannotOutrunTheirLineOrThatWaitArePaced) {
    struct Case {
        DeviceIdentity::Kind kind;
        int uartType;
        const char* driver;
        Pacing pacing;
    } const cases[] = {
        {DeviceIdentity::PseudoTerminal, -1, "", Pacing::HeldBack},
        {DeviceIdentity::Node, 4, "serial8250", Pacing::LineRate}, // a 16550A
        {DeviceIdentity::Node, 0, "serial8250", Pacing::None},     // no UART behind the node
        {DeviceIdentity::Node, -1, "g_serial", Pacing::None},      // a gadget's port
        {DeviceIdentity::Usb, 0, "ftdi_sio", Pacing::LineRate},
        {DeviceIdentity::Usb, 0, "cp210x", Pacing::LineRate},
        {DeviceIdentity::Usb, 0, "ch341", Pacing::LineRate},
        {DeviceIdentity::Usb, 0, "pl2303", Pacing::LineRate},
        {DeviceIdentity::Usb, 0, "cdc_acm", Pacing::None},
        {DeviceIdentity::Usb, 0, "option", Pacing::None}, // a modem: its rate means nothing
        {DeviceIdentity::Usb, 0, "", Pacing::None},
        {DeviceIdentity::Unknown, 4, "ftdi_sio", Pacing::None},
    };
    for (const Case& c : cases) {
        DeviceIdentity id;
        id.kind = c.kind;
        EXPECT_EQ(PacingOf(id, c.uartType, c.driver), c.pacing)
            << "kind " << c.kind << " type " << c.uartType << " " << c.driver;
    }
}

// Each frame counts a start bit, the data bits, an optional parity bit and the stop bits. For
// example, 115200 baud with CS8 is 10 bits, so 11520 bytes/s, and CS7 with parity and CSTOPB is 11
// bits. Baud 0 gives 0.
TEST(LineBytesPerSecond, EveryBitOfAFrameCounts) {
    struct Case {
        std::uint32_t baud;
        tcflag_t cflag;
        double bytes;
    } const cases[] = {
        {115200, CS8, 11520},
        {115200, CS7 | PARENB | CSTOPB, 115200.0 / 11},
        {9600, CS5, 9600.0 / 7},
        {3000000, CS8 | PARENB, 3000000.0 / 11},
        {0, CS8, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LineBytesPerSecond(c.baud, c.cflag), c.bytes) << c.baud;
}

// Bytes that gather in a pause stay far below the kernel's 4 KB for a reader at any rate a line
// can be set to: past that the tty throttles the device, and an adapter that is not polled
// loses what its own buffer cannot hold.
TEST(ReadPacer, APauseNeverLetsMoreThanAQuarterOfTheTtyGatherAtTheLinesFastest) {
    for (std::uint32_t baud : {300u, 9600u, 38400u, 115200u, 230400u, 460800u, 921600u, 1000000u,
                               2000000u, 3000000u, 4000000u, 12000000u})
        for (tcflag_t frame : {tcflag_t(CS8), tcflag_t(CS5)}) {
            const double rate = LineBytesPerSecond(baud, frame);
            ReadPacer pacer(Pacing::LineRate);
            double now = 100;
            // Twenty reads of 64 bytes each, every one coming 0.1 ms after the previous pause
            // ends, as a busy reader would.
            for (int read = 0; read < 20; ++read) {
                const int pause = pacer.Took(64, now, rate);
                // Pause in ms × bytes per second / 1000 is what gathers during the pause, and it
                // must stay within 1024 bytes.
                EXPECT_LE(pause * rate / 1000, 1024) << baud;
                EXPECT_LE(pause, ReadPacer::kMaxPauseMs);
                if (pause > 0) {
                    EXPECT_GE(pause, ReadPacer::kMinPauseMs);
                }
                now += pause / 1000.0 + 0.0001;
            }
        }
}

// The LineRate rows fit 1024 bytes over the faster of the line's rate and the arrival rate, with a
// cap. For example, 1024/11520 ≈ 88.9 ms gives 88, and 2000 bytes every 10 ms is 200000 B/s, so 5.
// The 9600 row hits the 100 ms cap. The HeldBack rows fit 8192 bytes: 8192/100000 ≈ 81.9 ms gives
// 81.
TEST(ReadPacer, PausesFollowWhatTheLineCanBringAndWhatArrives) {
    const double line115200 = LineBytesPerSecond(115200, CS8);
    struct Case {
        const char* what;
        Pacing pacing;
        double lineRate;
        std::size_t bytes; // taken by each read
        double every;      // seconds between reads
        int pause;         // after the fifth read
    } const cases[] = {
        {"a slow UART", Pacing::LineRate, line115200, 100, 0.05, 88},
        {"the slowest: the longest pause", Pacing::LineRate, LineBytesPerSecond(9600, CS8), 10, 0.1,
         100},
        {"921600 baud", Pacing::LineRate, LineBytesPerSecond(921600, CS8), 500, 0.01, 11},
        {"3 Mbaud", Pacing::LineRate, LineBytesPerSecond(3000000, CS8), 900, 0.003, 3},
        {"too fast for a pause to save a wake", Pacing::LineRate, LineBytesPerSecond(6000000, CS8),
         1000, 0.002, 0},
        {"faster than its rate says: what arrives counts", Pacing::LineRate, line115200, 2000, 0.01,
         5},
        {"no rate set", Pacing::LineRate, 0, 100, 0.05, 0},
        {"unbounded: every arrival", Pacing::None, line115200, 10, 1, 0},
        {"a terminal at 100 KB/s", Pacing::HeldBack, 0, 1000, 0.01, 81},
        {"a terminal trickling", Pacing::HeldBack, 0, 10, 0.5, 100},
        {"a terminal as fast as it goes", Pacing::HeldBack, 0, 8192, 0.0001, 0},
    };
    for (const Case& c : cases) {
        ReadPacer pacer(c.pacing);
        int pause = -1;
        // Only the fifth pause is checked, after the pacer has seen four reads arrive.
        for (int read = 0; read < 5; ++read)
            pause = pacer.Took(c.bytes, 10 + read * c.every, c.lineRate);
        EXPECT_EQ(pause, c.pause) << c.what;
    }
}

TEST(ReadPacer, NothingTakenOrAClockThatWentBackNeverPauses) {
    ReadPacer pacer(Pacing::HeldBack);
    // The first read has no earlier read to measure against and gets the longest pause. After
    // that, a read of nothing or a time earlier than the last one gives no pause.
    EXPECT_EQ(pacer.Took(100, 5, 0), ReadPacer::kMaxPauseMs) << "a first read: nothing known";
    EXPECT_EQ(pacer.Took(0, 6, 0), 0);
    EXPECT_EQ(pacer.Took(100, 4, 0), 0);
}
