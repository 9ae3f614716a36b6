/*
 * Sends the call as a posted message only while no input, painting or timer waits, and otherwise
 * as a timer. A sequence number carried in lParam lets Due drop a posted message that a Cancel or
 * a move to the timer left behind.
 */
#include "last_in_queue.h"

LastInQueue::~LastInQueue() {
    if (IsWindow(window_)) KillTimer(window_, id_);
}

void LastInQueue::Post() {
    if (pending_) return;
    pending_ = true;
    // HIWORD of GetQueueStatus holds the kinds of message now in the queue, not only those new
    // since the last check.
    if (HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT | QS_TIMER)) != 0)
        Later();
    else
        PostMessageW(window_, message_, id_, static_cast<LPARAM>(++sequence_));
}

void LastInQueue::Cancel() {
    pending_ = false;
    ++sequence_;
    KillTimer(window_, id_);
}

void LastInQueue::Later() {
    // Bumping the sequence makes a message already posted for this call stale, so only the timer
    // delivers it.
    ++sequence_;
    SetTimer(window_, id_, USER_TIMER_MINIMUM, nullptr);
}

bool LastInQueue::Due(UINT message, WPARAM wParam, LPARAM lParam, bool wait) {
    if (wParam != id_) return false;
    if (message == WM_TIMER) {
        // The timer repeats, so it is killed at once and fires at most once for each wait.
        KillTimer(window_, id_);
        if (!pending_) return false;
        if (wait) {
            Later();
            return false;
        }
        pending_ = false;
        return true;
    }
    if (message != message_ || !pending_ || static_cast<unsigned>(lParam) != sequence_)
        return false;
    if (wait || HIWORD(GetQueueStatus(QS_INPUT | QS_TIMER)) != 0) {
        Later();
        return false;
    }
    // Painting alone waits: what the last call changed is drawn now rather than after a
    // timer's delay.
    if (HIWORD(GetQueueStatus(QS_PAINT)) != 0)
        RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    pending_ = false;
    return true;
}
