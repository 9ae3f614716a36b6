// The serial port channel: opens a port from its definition, reads what is waiting, closes it.
// It only ever receives.
#pragma once

#include "commapi.h"
#include "port_definition.h"

// Process-wide records, zero at start. LineSettings is never reset between opens: a member
// that an open's text does not set keeps what an earlier open left in it.
extern DCB LineSettings;
extern COMSTAT LineStatus;

constexpr DWORD kQueueSize = 2048;

// Returns the open, configured port, or INVALID_HANDLE_VALUE. Nothing is called for a
// definition that does not fit the working texts. A port that runs at a rate more than 2 %
// away from the one asked for (as it reports it after the setting) is closed again and counts
// as not opened, unless the check is waived, as the port scan does: it only looks for ports.
// A settings text the platform rejects is not checked: the line keeps what it had.
enum class RateCheck { Refuse, Waive };
HANDLE OpenPort(const char* definition, RateCheck check = RateCheck::Refuse);

// Whether a port that makes `made` runs at the rate `asked`, within 2 %.
bool RateIsMade(DWORD asked, DWORD made);

// Places at most areaSize of the waiting bytes at the start of area and returns how many it
// placed; the rest stays queued. 0 when nothing waits, for INVALID_HANDLE_VALUE, and when the
// port cannot be queried or read.
int ReadPort(HANDLE port, unsigned char* area, int areaSize);

// How many bytes wait in the port's input queue right now: 0 for INVALID_HANDLE_VALUE and when
// the port cannot be queried.
DWORD QueuedBytes(HANDLE port);

// Drops RTS, then DTR, then releases the port. Always returns INVALID_HANDLE_VALUE.
HANDLE ClosePort(HANDLE port);
