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
  void remap_formats(const std::function<FormatId(FormatId)>& to_local) override;
  std::uint32_t sharing_scope() const override;
  bool sharing_scope_flag() const override;

 private:
  void reset();
  void add_formats(const std::string& list);

  mutable std::mutex mutex_;
  bool failed_ = false;
  std::uint32_t expected_ = 0;
  std::string text_;
  FormatList host_formats_;
  FormatList formats_;
  std::uint32_t scope_ = 0;
  bool scope_flag_ = false;
};

}  // namespace clip
