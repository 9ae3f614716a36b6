// The program entry: create the one window and run the message loop.
#pragma once

#include "components.h"

// Whatever escapes the start-up or the loop is shown in the error box, an Exception as any
// other (std::bad_alloc, an error of a library, a throw of something that is no exception),
// and the exit code is 0 all the same: ending by the runtime's abort would only lose the
// window's state without a word. Exceptions from event handlers never get here: the loop
// shows them itself.
template <class Form> int ProgramEntry(Form*& form) {
    try {
        Application->Initialize();
        Application->CreateForm(form);
        Application->Run();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
    return 0;
}
