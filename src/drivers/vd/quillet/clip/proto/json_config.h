#pragma once

#include <mutex>
#include <string>

#include "basics/thread_safety.h"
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

  void reset() REQUIRES(mutex_);
  [[nodiscard]] Settings read_text() const REQUIRES(mutex_);
  void map_formats() REQUIRES(mutex_);

  mutable basics::Mutex mutex_;
  bool failed_ GUARDED_BY(mutex_) = false;
  std::uint32_t expected_ GUARDED_BY(mutex_) = 0;
  std::string text_ GUARDED_BY(mutex_);
  // What the last text that was read in full set; a text that fails leaves it as it was.
  Settings settings_ GUARDED_BY(mutex_);
  std::function<FormatId(HostFormatId)> to_local_ GUARDED_BY(mutex_);
  // The host's formats in local ids, once the map is known.
  FormatList formats_ GUARDED_BY(mutex_);
};

}  // namespace clip
