#pragma once

#include <initializer_list>
#include <ostream>

#include "clip/proto/packets.h"

namespace clip {

// The host's ids, written as the packets carry them.
constexpr HostFormatId operator""_host(unsigned long long id) { return HostFormatId(id); }

// A standard format, which has the same id on both sides.
constexpr HostFormatId as_host(FormatId standard) { return HostFormatId{standard}; }

inline HostFormatList host_ids(std::initializer_list<std::uint16_t> ids) {
  HostFormatList list;
  for (const std::uint16_t id : ids) list.push_back(HostFormatId{id});
  return list;
}

inline void PrintTo(HostFormatId id, std::ostream* out) { *out << wire_id(id); }
inline std::ostream& operator<<(std::ostream& out, HostFormatId id) { return out << wire_id(id); }

}  // namespace clip
