#include "host/profile.h"

#include <cstdio>

#include "host/host_libraries.h"
#include "host/host_link.h"

namespace host {
namespace {

constexpr int kStringEntry = 2;
constexpr int kIntEntry = 3;
constexpr int kLongEntry = 4;

int profile_number(int entry, const char* section, const char* key, int fallback) {
  auto* read = table_entry<int(const char*, const char*, int)>(ProfileReader(), entry);
  return read ? read(section, key, fallback) : fallback;
}

}  // namespace

int profile_string(const char* section, const char* key, const char* fallback, char* buffer,
                   std::uint32_t size) {
  auto* read = table_entry<int(const char*, const char*, const char*, char*, std::uint32_t)>(ProfileReader(),
                                                                                             kStringEntry);
  return read ? read(section, key, fallback, buffer, size) : std::snprintf(buffer, size, "%s", fallback);
}

int buffer_length() { return profile_number(kIntEntry, "ZEM 3.0", "BufferLength2", 1024); }

std::optional<std::uint32_t> largest_channel_write() {
  const int length = buffer_length();
  if (length <= kChannelOverhead) return std::nullopt;
  return static_cast<std::uint32_t>(length - kChannelOverhead);
}

bool use_viewer_chain() {
  return profile_number(kLongEntry, kClientSection, "DisableSysMaintainedClipbdListernerList", 0) != 0;
}

std::uint32_t chain_interval_ms() {
  return profile_number(kLongEntry, kClientSection, "CbChainInterval", 2000);
}

}  // namespace host
