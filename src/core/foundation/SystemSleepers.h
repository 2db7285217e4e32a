#pragma once

namespace korvel {

// Resumes, now, every coroutine of this thread sleeping on the real clock
// (Clock::system()). For the end of the program: their owners are gone, so
// each wakes, finds that out and ends instead of staying suspended (and
// allocated) for good.
void wakeSystemSleepers();

} // namespace korvel
