// What every benchmark that makes a window needs first: the window drawn off screen, and port
// names resolving in an empty temporary directory, so that the port scan of a re-cut or of the
// start-up finds nothing and touches no serial device of the machine.
#pragma once

#include "commapi.h"

#include <cstdlib>

inline bool OffScreenWithoutPorts() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char dir[] = "/tmp/quorvane-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    SetSerialDeviceDirectory(dir);
    return true;
}
