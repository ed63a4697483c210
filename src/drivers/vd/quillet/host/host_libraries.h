#pragma once

#include <cstdint>

#include "host/records.h"

// The host's own libraries, bound by name at every open. Host's thread only.
namespace host {

void bind_libraries(HostLibraryTable binding_table);

// Null for a library that did not bind.
[[nodiscard]] HostLibraryTable ProfileReader();
[[nodiscard]] HostLibraryTable engine_table();

// Milliseconds by the host's clock, or by the system's when the host lends none.
[[nodiscard]] std::uint32_t Tick();

}  // namespace host
