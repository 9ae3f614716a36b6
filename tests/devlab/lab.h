// The guest's side of the device lab: requests to the host, which holds the far end of every
// device, and the CDC-ACM board the guest makes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True only inside the lab's guest, where every serial device is a model of the lab's own.
bool InDeviceLab();
// True in the copy of the test program that the lab starts as an ordinary user.
bool RunsAsOrdinaryUser();

class Lab {
  public:
    static Lab& Get();

    // The host sends bytes to the device: "ttyS1" (a 16550) or "ttyUSB0" (the FTDI adapter).
    void Send(const std::string& device, const std::string& bytes);
    // A BREAK, then the bytes (the 16550 only). Bytes meant to come before the BREAK go by an
    // earlier Send, and must have arrived before this: the model could let a BREAK overtake
    // bytes it received together with it.
    void SendBreakThen(const std::string& device, const std::string& bytes);
    // The host starts sending Pattern(total, seed) as fast as the model takes it.
    void Stream(const std::string& device, std::size_t total, unsigned seed);
    // Returns once the host has handed every byte of the streams to the model.
    void Streamed(const std::string& device);
    // What the device transmitted towards the host since the last ask.
    std::string Received(const std::string& device);

    // What the hardware models were told after a mark, as the host reads QEMU's trace, one
    // record a line: "uart-baud 38400", "uart-line 8E1" (each write of the 16550's line
    // control register), "uart-modem dtr=0 rts=0" (each write of its modem control register);
    // "ftdi-baud 38400", "ftdi-line 8E1" (the adapter's SET_DATA request: data bits, parity
    // letter N O E M S, stop bits), "ftdi-modem dtr=0" or "ftdi-modem rts=0" or both.
    std::size_t Mark();
    std::vector<std::string> Trace(std::size_t mark);

    // Pulls the FTDI adapter out; puts one in with a serial number, into USB port 1 or 2.
    void UnplugAdapter();
    void PlugAdapter(const std::string& serial, int usbPort);

    void Exit(int code);

  private:
    Lab();
    std::vector<std::string> Request(const std::string& line);
    int fd_ = -1;
};

// The byte stream the host's Stream sends: byte i is block[i % 65521] ^ (i / 65521 % 256).
std::string Pattern(std::size_t total, unsigned seed);

// A CDC-ACM board on the guest's own USB: a gadget on dummy_hcd, seen as ttyACM0 by cdc_acm.
// The device side is /dev/ttyGS0.
class AcmBoard {
  public:
    explicit AcmBoard(const std::string& serial);
    ~AcmBoard();
    AcmBoard(const AcmBoard&) = delete;
    AcmBoard& operator=(const AcmBoard&) = delete;

    bool ok() const { return ok_; }
    void Plug();
    void Unplug();
    // Takes effect at the next Plug: another board, as far as the host can tell.
    void SetSerial(const std::string& serial);
    // Writes to the host through the gadget's tty; opens it on first use.
    void Write(const std::string& bytes);
    // As much of the bytes as the gadget's tty takes now, without waiting.
    std::size_t WriteSome(const char* bytes, std::size_t size);
    // Everything the host sent the board so far, without waiting.
    std::string Drain();
    int DeviceFd();

    // What the host's driver told the board since the last mark, read with usbmon on the
    // gadget's bus, in the words of the lab's trace: "acm-modem dtr=1 rts=1"
    // (SET_CONTROL_LINE_STATE), "acm-baud 9600" and "acm-line 8N1" (SET_LINE_CODING).
    // False when usbmon cannot be read: the board would then tell nothing.
    bool MarkControl();
    std::vector<std::string> Control();

  private:
    void CloseDevice();
    bool ok_ = false;
    int fd_ = -1;
    int monitor_ = -1;
    std::string pending_; // a usbmon line read in part
    std::vector<std::string> control_;
};

// The records of one usbmon text line ("... S Co:3:002:0 s 21 22 0003 0000 0000 0") that
// tell a CDC-ACM device its modem lines or line coding; none for any other line.
std::vector<std::string> AcmControlRecords(const std::string& usbmonLine);

// Waits until path exists (or no longer does), checking between short waits.
bool WaitForNode(const std::string& path, bool present, int timeoutMs = 10000);
