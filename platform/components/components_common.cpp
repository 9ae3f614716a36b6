// What the components do the same way on every platform.
#include "components.h"

TApplication* Application = nullptr;

void TForm::DoCreate() {
    Dispatch(OnCreate, this);
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    TForm* created = form.get();
    forms_.push_back(std::move(form));
    created->DoCreate();
}

void TApplication::HandleException(std::exception_ptr error) {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(Exception("Unknown exception"));
        }
    } catch (...) {
        // Not even the box could be shown (no memory for it): the program carries on all the
        // same, as what it captured matters more than the message.
    }
}

namespace {
int gHandlersRunning = 0;
} // namespace

bool InHandler() {
    return gHandlersRunning > 0;
}

void Dispatch(const TNotifyEvent& handler, TObject* sender) {
    if (!handler) return;
    // Counted until the error box is gone too: the box runs the loop inside the handler.
    struct Running {
        Running() { ++gHandlersRunning; }
        ~Running() { --gHandlersRunning; }
    } running;
    try {
        handler(sender);
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
        else
            throw;
    }
}
