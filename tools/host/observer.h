#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Watches the loaded driver from outside, by redirecting a few of its imports.
namespace standin::observer {

void watch_threads(HMODULE driver);

// Returns once the driver's threads have dealt with everything that has happened so far. The driver
// turns away whatever meets it at work, which people never do and a script would.
void wait_until_idle();

// Wine's event tracing enables no provider and records nothing, so this listens in its place.
void listen_to_trace(HMODULE driver, bool print);
[[nodiscard]] std::vector<std::wstring> trace_lines();
[[nodiscard]] int registered_providers();

}  // namespace standin::observer
