// A race hook of a test, installed for one scope only: the hook refers to the test's locals,
// and a failed assertion leaves the scope early, while the port's own thread goes on opening.
#pragma once

#include "commapi_linux.h"

#include <utility>

class RaceHook {
  public:
    explicit RaceHook(OpenRaceHook hook) { SetOpenRaceHook(std::move(hook)); }
    ~RaceHook() { SetOpenRaceHook(nullptr); }
    RaceHook(const RaceHook&) = delete;
    RaceHook& operator=(const RaceHook&) = delete;
};
