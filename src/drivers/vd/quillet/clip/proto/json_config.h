#pragma once

#include <mutex>
#include <string>

#include "clip/proto/clipboard_config.h"

namespace clip {

class JsonConfig final : public IClipboardConfig {
 public:
  bool append(const proto::ConfigPart& part) override;
  bool parse() override;
  FormatList cross_session_formats() const override;
  bool contains_format(FormatId id) const override;
  void remap_formats(const std::function<FormatId(HostFormatId)>& to_local) override;
  std::uint32_t sharing_scope() const override;
  bool sharing_scope_flag() const override;

 private:
  struct Settings {
    // As the host named them.
    HostFormatList host_formats;
    std::uint32_t scope = 0;
    bool scope_flag = false;
  };

  void reset();
  [[nodiscard]] Settings read_text() const;
  void map_formats();

  mutable std::mutex mutex_;
  bool failed_ = false;
  std::uint32_t expected_ = 0;
  std::string text_;
  // What the last text that was read in full set; a text that fails leaves it as it was.
  Settings settings_;
  std::function<FormatId(HostFormatId)> to_local_;
  // The host's formats in local ids, once the map is known.
  FormatList formats_;
};

}  // namespace clip
