// A call asked of a window's message loop that lets input, painting and due timers go first.
// A posted message would not: GetMessage takes posted messages before input, WM_PAINT and
// WM_TIMER, so a handler that posts its own next call starves all three. One is posted only
// when none of them waits; otherwise, and when on arrival some have come meanwhile, the call
// waits as a WM_TIMER, the last thing the loop takes.
#pragma once

#include <windows.h>

class LastInQueue {
  public:
    // The call arrives at `window` as `message` (wParam the id) or as WM_TIMER with the id.
    LastInQueue(HWND window, UINT message, UINT_PTR id)
        : window_(window), message_(message), id_(id) {}
    LastInQueue(const LastInQueue&) = delete;
    LastInQueue& operator=(const LastInQueue&) = delete;
    ~LastInQueue();

    void Post();
    // Drops a call not yet made.
    void Cancel();
    bool Pending() const { return pending_; }
    // The window's procedure passes every message here: true when it is this call, due now
    // (no longer pending). `wait` puts off a call for the caller's own reason.
    bool Due(UINT message, WPARAM wParam, LPARAM lParam, bool wait = false);

  private:
    void Later();

    HWND window_;
    UINT message_;
    UINT_PTR id_;
    unsigned sequence_ = 0; // a message posted before a Cancel or a Later finds itself stale
    bool pending_ = false;
};
