#pragma once

// Where trace points go: Windows event tracing. Each module is a provider while a driver is open, and
// "Ezlog_QelCommon" carries all four for as long as the library is loaded. Calls may be repeated, but
// come from one thread at a time.
namespace trace {

void register_library_provider() noexcept;
void register_module_providers() noexcept;
void unregister_module_providers() noexcept;

// Leaves nothing behind that points into the library.
void shut_down() noexcept;

}  // namespace trace
