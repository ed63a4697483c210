#pragma once

#include <cstdint>

#include "basics/thread_affinity.h"
#include "host/records.h"

// The host's own libraries, bound by name at every open. Host's thread only.
namespace host {

// The calling thread is the host's from now on.
void bind_libraries(HostLibraryTable binding_table);
// The thread that bound them, for whatever else only the host's thread may do.
[[nodiscard]] const basics::ThreadAffinity& host_thread();

// Null for a library that did not bind.
[[nodiscard]] HostLibraryTable ProfileReader();
[[nodiscard]] HostLibraryTable engine_table();

// Milliseconds by the host's clock, or by the system's when the host lends none.
[[nodiscard]] std::uint32_t Tick();

}  // namespace host
