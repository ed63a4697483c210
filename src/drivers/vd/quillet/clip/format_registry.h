#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "clip/proto/packets.h"

namespace clip {

// Gives format names their local ids. Any thread may use it.
class ClipboardFormatRegistry {
 public:
  struct Registration {
    std::error_code error;
    FormatId id = 0;
  };

  virtual ~ClipboardFormatRegistry() = default;

  [[nodiscard]] virtual Registration register_format(const std::string& name) = 0;
  [[nodiscard]] virtual std::string file_group_descriptor_name() const = 0;
  [[nodiscard]] virtual std::string file_contents_name() const = 0;

  // 0 when the name cannot be registered.
  [[nodiscard]] FormatId file_group_descriptor_id() {
    return register_format(file_group_descriptor_name()).id;
  }
  [[nodiscard]] FormatId file_contents_id() { return register_format(file_contents_name()).id; }
};

class ClipboardFormatRegistryFactory {
 public:
  virtual ~ClipboardFormatRegistryFactory() = default;
  [[nodiscard]] virtual std::unique_ptr<ClipboardFormatRegistry> create() const = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardFormatRegistryFactory> create_format_registry_factory();

}  // namespace clip
