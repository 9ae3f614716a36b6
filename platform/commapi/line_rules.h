// The decisions of the serial layer that need no device: how a name resolves, which devices
// may be opened, what a settings text means and which termios bits a DCB stands for.
// Kept apart from the device code so that every rule can be tested without hardware.
#pragma once

#include "commapi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <termios.h>

namespace commapi {

// "\\.\COM9", "\\.\com12", "\\.\/dev/ttyUSB0".
struct PortName {
    enum Kind { Invalid, ComNumber, DevicePath } kind = Invalid;
    int number = 0;   // ComNumber: 1..256
    std::string path; // DevicePath: as given
};
PortName ParsePortName(const char* fileName);

// The device a COM number stands for when no <devdir>/COMn alias exists: COM1-8 the on-board
// and PCI UARTs ttyS0-7, COM9-24 the USB adapters ttyUSB0-15, COM25-40 the CDC-ACM boards
// ttyACM0-15, COM41-50 the ARM PL011 UARTs ttyAMA0-9. "" from COM51 on: only an alias.
std::string ComDeviceName(int number);

// The node a CreateFileA name opens when port names resolve in dir: a device path as given;
// for COMn the alias dir/COMn when present says it is there, else the fixed map. "" for none.
std::string ResolvePortName(const char* fileName, const std::string& dir,
                            const std::function<bool(const std::string& path)>& present);

// What the pre-open check learned about a device node, without opening it.
struct DeviceFacts {
    bool exists = false;
    bool isCharDevice = false;
    unsigned major = 0;
    unsigned minor = 0;
    std::string subsystem; // sysfs class of the device ("tty", "misc", ...); empty if none
    std::string console;   // sysfs "console" attribute, "" when absent
    std::string uartType;  // sysfs "type" attribute of a serial core port, "" when absent
    std::string driver;    // driver of the hardware behind the tty ("ftdi_sio", "cdc_acm", ...)
};
enum class Verdict { Open, Missing, NotSerial, Console, NoUart };
Verdict ClassifyDevice(const DeviceFacts& facts);

// Which physical device stands behind a node, as far as the system can tell.
struct DeviceIdentity {
    enum Kind {
        Unknown,
        PseudoTerminal, // gone for good once it hangs up: its number goes to the next terminal
        Usb,            // an adapter or a CDC-ACM board
        Node,           // a port fixed to the machine (8250, PL011): known by its node
    } kind = Unknown;
    unsigned major = 0;
    unsigned minor = 0;
    std::string vendor;       // Usb: idVendor
    std::string product;      // Usb: idProduct
    std::string serial;       // Usb: the device's serial number, "" when it has none
    std::string physicalPath; // Usb: the sysfs path of the interface, i.e. the port it is in
};
// Whether a device that appeared under a name is the one that was monitored there before.
// Only then may it be opened again without the user's say.
bool SameDevice(const DeviceIdentity& was, const DeviceIdentity& now);
// Whether what sysfs tells of a device number is still all it told when the number was checked
// a moment ago. Two adapters of one model without serial numbers in one socket look alike, as
// do pseudo-terminals: whether the node itself is still there tells them apart.
bool StillTheDeviceChecked(const DeviceIdentity& checked, const DeviceIdentity& now);

// The pid a UUCP lock file names: ten ASCII digits (blanks around them allowed) or, from old
// programs, a 4-byte binary int. 0 when the content names none.
long LockFilePid(const char* data, std::size_t size);

// Parses "COMn:Baud=38400 Parity=E Data=8 Stop=1" into dcb; all or nothing.
bool ParseCommSettings(const char* text, DCB& dcb);

// Checks a DCB for what can be put on a line; the parts SetCommState applies.
bool DcbIsApplicable(const DCB& dcb);
// The c_cflag for the DCB's data bits, parity and stop bits, other bits kept from cflag.
tcflag_t CflagForDcb(tcflag_t cflag, const DCB& dcb);

// What a driver tells of how it makes a rate: its TIOCGSERIAL type and base (-1 and 0 where
// it answers nothing) and its name in sysfs.
struct RateFacts {
    int uartType = -1;
    std::uint32_t baudBase = 0;
    std::string driver;
};
// The rate a port really runs at when its driver reports `reported` after a rate was set; 0
// when the port cannot make it at all. Most drivers report the rate they were asked for, not
// the one their divisor gives: for those the divisor is worked out as the driver works it out.
std::uint32_t RateMade(std::uint32_t reported, const RateFacts& facts);

// The DCB members a line's c_cflag and rate stand for.
void DcbForLine(tcflag_t cflag, std::uint32_t baud, DCB& dcb);

// A listen-only line: no echo, no canonical processing, no software or hardware flow control,
// no translation, reads that never wait. Size, parity and speed are left alone.
void MakeRaw(termios& t);
// Only what could make the line transmit: echo, and XOFF or a bell when the input fills.
// Reading is left as it is, so a program that shares the line is not woken with nothing.
void MakeSilent(termios& t);

// How a device's reader may leave it unread for a while after taking bytes, so that one wake
// carries what several arrivals brought. Where bytes can be lost, what gathers meanwhile stays
// well below the 4 KB the kernel keeps ready for a reader: past that it throttles the device,
// and a USB adapter that is not polled drops what its own small buffer cannot hold. A
// pseudo-terminal takes several times those 4 KB from its writer (about 20 KB with Linux 6.18)
// before the writer waits, and loses nothing even then.
enum class Pacing {
    None,     // nothing bounds what may come (a CDC-ACM board sends at USB speed): every arrival
    LineRate, // a UART, or a USB adapter of one: never more than its line's rate
    HeldBack, // a pseudo-terminal: a full buffer holds the writer back, nothing is lost
};
// `uartType` is the TIOCGSERIAL type (-1 where it answers nothing), `driver` the tty's driver.
Pacing PacingOf(const DeviceIdentity& identity, int uartType, const std::string& driver);

// The most bytes a second a line can carry at `baud` with the frame of `cflag`: a start bit,
// the data bits, parity and stop bits; 0 for no rate.
double LineBytesPerSecond(std::uint32_t baud, tcflag_t cflag);

// The pause after the reads of a wake: long enough for about a budget of bytes to gather at the
// fastest the line can go or was seen to go, never past 100 ms (the window's counts take in what
// the tty holds, so a pause delays nothing shown); none where the rate is unbounded or when it
// would be too short to save a wake.
class ReadPacer {
  public:
    static constexpr int kMaxPauseMs = 100;
    static constexpr int kMinPauseMs = 2;
    // A read that brings this much found the kernel's 4 KB for a reader nearly full: more may
    // wait behind it, so the reader reads again at once and pauses only once a read falls short.
    static constexpr std::size_t kFilling = 3584;

    explicit ReadPacer(Pacing pacing = Pacing::None) : pacing_(pacing) {}
    // The reads of a wake ended at `now` (seconds, any steady origin) with `bytes`, the last of
    // them short of kFilling; `lineRate` is LineBytesPerSecond of the line as set now. Returns
    // the pause in milliseconds.
    int Took(std::size_t bytes, double now, double lineRate);

  private:
    Pacing pacing_;
    double last_ = -1; // when the last read that took bytes ended
};

} // namespace commapi
