#include "clip/format_registry.h"

#include "win/clipboard.h"

namespace clip {
namespace {

class WindowsClipboardFormatRegistry final : public ClipboardFormatRegistry {
 public:
  Registration register_format(const std::string& name) override {
    const auto id = static_cast<FormatId>(win::register_name_of_other_side(name));
    return {id ? std::error_code() : make_error_code(std::errc::invalid_argument), id};
  }

  [[nodiscard]] std::string file_group_descriptor_name() const override { return "FileGroupDescriptorW"; }
  [[nodiscard]] std::string file_contents_name() const override { return "FileContents"; }
};

class DefaultFormatRegistryFactory final : public ClipboardFormatRegistryFactory {
 public:
  [[nodiscard]] std::unique_ptr<ClipboardFormatRegistry> create() const override {
    return std::make_unique<WindowsClipboardFormatRegistry>();
  }
};

}  // namespace

std::unique_ptr<ClipboardFormatRegistryFactory> create_format_registry_factory() {
  return std::make_unique<DefaultFormatRegistryFactory>();
}

}  // namespace clip
