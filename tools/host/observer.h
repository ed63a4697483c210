#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Watches the loaded driver from outside, by redirecting a few of its imports.
namespace standin::observer {

void watch_threads(HMODULE driver);

// Returns once the driver's threads have dealt with everything that has happened so far. The driver
// turns away whatever meets it at work, which people never do and a script would.
void wait_until_idle();

// Wine's event tracing enables no provider and records nothing, so this listens in its place. It keeps the
// lines, prints them, or only looks out for the line that while_traced waits for.
enum class Lines { Looked, Kept, Printed };
void listen_to_trace(HMODULE driver, Lines lines);
// Runs once, at the first line that holds the needle, inside the driver's call that traces it: on that
// thread, and at that moment of its work. Null ends the wait.
void while_traced(std::wstring needle, std::function<void()> meanwhile);
[[nodiscard]] std::vector<std::wstring> trace_lines();
[[nodiscard]] int registered_providers();

}  // namespace standin::observer
