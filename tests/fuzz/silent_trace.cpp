/*
 * Keeps tracing silent: no level is enabled and writes are dropped.
 */
#include "trace/trace.h"

bool trace::enabled(Module, Level) noexcept { return false; }
void trace::write(const Point&, const std::wstring&) {}
