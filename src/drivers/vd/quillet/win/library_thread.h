#pragma once

#include <chrono>
#include <functional>

#include "win/handle.h"

namespace win {

// How long the host's thread waits for one of ours. Any of them can be stuck for good, in a call to an
// application that hangs or to a session that has fallen silent.
inline constexpr std::chrono::milliseconds kHostPatience{3000};

// A thread that nobody has to join, because it keeps the library loaded while it runs. The work must own
// whatever it uses. Empty, with the work destroyed, when there is no thread to be had.
[[nodiscard]] Handle start_library_thread(std::function<void()> work);

// For stopping other threads: the work is waited for with kHostPatience, and otherwise left to finish
// when it can.
void wind_down(const std::function<void()>& work);

}  // namespace win
