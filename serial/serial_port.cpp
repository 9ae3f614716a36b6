#include "serial_port.h"

#include <cstdint>

DCB LineSettings{};
COMSTAT LineStatus{};

bool RateIsMade(DWORD asked, DWORD made) {
    // 2 % is what a UART's receiver tolerates against a sender on the exact rate.
    const std::uint64_t off = made > asked ? made - asked : asked - made;
    return made > 0 && off * 50 <= asked;
}

HANDLE OpenPort(const char* definition, RateCheck check) {
    char devicePath[kDevicePathSize];
    char settingsText[kSettingsTextSize];
    if (!BuildPortTexts(definition, devicePath, settingsText)) return INVALID_HANDLE_VALUE;

    HANDLE port = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    // A rejected settings text leaves LineSettings as it was, and that is applied regardless.
    SetupComm(port, kQueueSize, kQueueSize);
    const bool built = BuildCommDCBA(settingsText, &LineSettings) != FALSE;
    SetCommState(port, &LineSettings);
    SetCommMask(port, EV_ERR);
    // A line at another rate than the one asked for shows nothing but garbage, and nothing
    // would say so: such a port cannot be opened. A driver that reports nothing is trusted.
    if (built && check == RateCheck::Refuse) {
        DCB made{};
        made.DCBlength = sizeof made;
        if (GetCommState(port, &made) && !RateIsMade(LineSettings.BaudRate, made.BaudRate))
            return ClosePort(port);
    }
    return port;
}

int ReadPort(HANDLE port, unsigned char* area, int areaSize) {
    if (port == INVALID_HANDLE_VALUE) return 0;
    DWORD errors = 0; // line errors are not shown
    if (!ClearCommError(port, &errors, &LineStatus)) return 0;
    DWORD wanted = LineStatus.cbInQue;
    DWORD room = areaSize > 0 ? static_cast<DWORD>(areaSize) : 0;
    if (wanted > room) wanted = room;
    DWORD got = 0;
    if (!ReadFile(port, area, wanted, &got, nullptr)) return 0;
    return static_cast<int>(got < wanted ? got : wanted);
}

DWORD QueuedBytes(HANDLE port) {
    if (port == INVALID_HANDLE_VALUE) return 0;
    DWORD errors = 0;
    return ClearCommError(port, &errors, &LineStatus) ? LineStatus.cbInQue : 0;
}

HANDLE ClosePort(HANDLE port) {
    if (port != INVALID_HANDLE_VALUE) {
        // RTS first: the way from (on, on) to (off, off) through DTR on, RTS off resets nothing,
        // while DTR off with RTS on is the reset state of the two-transistor auto-reset circuit
        // of most ESP32 and ESP8266 boards, which would boot again as the close went on.
        EscapeCommFunction(port, CLRRTS);
        EscapeCommFunction(port, CLRDTR);
        CloseHandle(port);
    }
    return INVALID_HANDLE_VALUE;
}
