// What the Linux serial layer offers beyond the Win32 calls: the places where tests and
// benchmarks put a pseudo-terminal where a real device would be. The program itself sets
// none of them.
#pragma once

#include "line_rules.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How much unread data an open port's input queue holds before the layer stops taking bytes
// from the device (the device is then held back by the kernel). 0 restores the default.
void SetSerialQueueLimit(std::size_t bytes);

// Where UUCP lock files (LCK..ttyUSB0) are looked for. Empty restores /var/lock and /run/lock.
void SetSerialLockDirectories(std::vector<std::string> dirs);

// Who is behind a device number. Empty restores the lookup through sysfs.
using IdentityLookup = std::function<commapi::DeviceIdentity(unsigned major, unsigned minor)>;
void SetDeviceIdentityLookup(IdentityLookup lookup);

// Runs in every open between the checks for other holders and the open itself (BeforeOpen),
// and again once the line is silenced, before the second look for holders (Silenced): a test
// opens the device from elsewhere there, as a program that gets in during the checks would.
enum class OpenStage { BeforeOpen, Silenced };
using OpenRaceHook = std::function<void(OpenStage)>;
void SetOpenRaceHook(OpenRaceHook hook);

// How the reader of an open port paces its reads, as the device it opened was found to be
// (None for a handle that is no open port).
commapi::Pacing SerialPacing(HANDLE port);

// Makes every pause of a reader that paces its reads last `ms`, so that a test knows the
// reader pauses; -1 restores the pacing.
void SetSerialReadPause(int ms);
// Ends the pause of an open port's reader now, as the window's taking bytes out of a full
// queue does.
void EndSerialReadPause(HANDLE port);
// How many bytes an open port's queue holds, without taking in what waits in the tty as a
// count does (0 for a handle that is no open port).
std::size_t SerialQueuedByReader(HANDLE port);
