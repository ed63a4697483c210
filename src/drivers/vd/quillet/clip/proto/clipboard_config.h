#pragma once

#include <cstdint>
#include <functional>

#include "clip/proto/packets.h"

namespace clip {

// The configuration that the remote session sends. Any thread may use it.
class IClipboardConfig {
 public:
  virtual ~IClipboardConfig() = default;

  // True when this part completes the text.
  [[nodiscard]] virtual bool append(const proto::ConfigPart& part) = 0;
  [[nodiscard]] virtual bool parse() = 0;

  // Formats that may go to other sessions, but never to the local desktop.
  [[nodiscard]] virtual FormatList cross_session_formats() const = 0;
  [[nodiscard]] virtual bool contains_format(FormatId id) const = 0;
  // Turns the host's ids into local ones, now and in every text that comes later. An id for which the
  // function gives 0 stays as its number.
  virtual void remap_formats(const std::function<FormatId(HostFormatId)>& to_local) = 0;

  [[nodiscard]] virtual std::uint32_t sharing_scope() const = 0;
  // Whether local copies reach the session even though a scope is set.
  [[nodiscard]] virtual bool sharing_scope_flag() const = 0;
  [[nodiscard]] bool desktop_reaches_session() const { return sharing_scope() == 0 || sharing_scope_flag(); }
};

}  // namespace clip
