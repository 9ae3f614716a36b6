// The application object the window tests share: made once per test program, on first use.
#pragma once

#include "components.h"

#include <chrono>
#include <functional>

TApplication& TestApplication();

// Lets the message loop run, so that the timer delivers its ticks, until the condition holds.
bool RunUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
