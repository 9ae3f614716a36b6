// What every benchmark that makes a window needs first: the window drawn off screen, and port
// names resolving in an empty temporary directory, so that the port scan of a re-cut or of the
// start-up finds nothing and touches no serial device of the machine.
#pragma once

#include "commapi.h"
#include "components.h"
#include "main_window.h"

#include <cstdlib>

inline bool OffScreenWithoutPorts() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char dir[] = "/tmp/quorvane-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    SetSerialDeviceDirectory(dir);
    return true;
}

// The main window with its application, shown off screen: what a benchmark of the window drives.
struct OffScreenWindow {
    explicit OffScreenWindow(char** argv) : app(argc, argv) {
        form.DoCreate();
        form.SetVisible(true);
    }
    int argc = 1;
    TApplication app;
    TF1 form;
};
