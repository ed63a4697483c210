#pragma once

#include <cstdint>

#include "basics/data_view.h"
#include "host/records.h"

// What a driver asks of the host about its channel. Only request_poll may be called from a thread
// other than the host's.
namespace host {

inline constexpr char kClipboardChannel[] = "TVLCLIP";

[[nodiscard]] VdStatus query_channel_number(const VdRecord& record, const char* name, std::uint16_t& number);
[[nodiscard]] VdStatus query_capabilities(const VdRecord& record, CapabilitiesQuery& capabilities);
[[nodiscard]] VdStatus set_write_hook(const VdRecord& record, WriteHookRequest& hook);
[[nodiscard]] VdStatus enable_channel(const VdRecord& record, HostContext context);
VdStatus request_poll(const VdRecord& record, HostContext context);

[[nodiscard]] VdStatus write_directly(HostDirectWrite write, HostContext context, std::uint16_t number,
                                      basics::ByteView data);

[[nodiscard]] constexpr std::uint32_t channel_bit(std::uint16_t number) { return 1U << (number % 32); }

// Null when the table was never bound, or has nothing in that slot.
template <typename Procedure>
[[nodiscard]] Procedure* table_entry(HostLibraryTable table, int index) {
  return table ? reinterpret_cast<Procedure*>(table[index]) : nullptr;
}

}  // namespace host
