#pragma once

#include <cstdint>
#include <optional>

// The settings in the host's profile. A host without a profile reader gives the defaults.
namespace host {

inline constexpr char kClientSection[] = "KvClient";

// Returns the number of characters read; less than 1 means that the key is absent.
[[nodiscard]] int profile_string(const char* section, const char* key, const char* fallback, char* buffer,
                                 std::uint32_t size);

// "BufferLength2": the size of the host's channel buffer, of which kChannelOverhead bytes are not ours.
[[nodiscard]] int buffer_length();
inline constexpr int kChannelOverhead = 4;
// What of that buffer is ours; none when the setting leaves no room.
[[nodiscard]] std::optional<std::uint32_t> largest_channel_write();

// "DisableSysMaintainedClipbdListernerList"
[[nodiscard]] bool use_viewer_chain();

// "CbChainInterval"
[[nodiscard]] std::uint32_t chain_interval_ms();

}  // namespace host
