#include "clip/proto/json_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "trace/trace.h"

namespace clip {
namespace {

constexpr std::uint64_t kScopeMask = 0xFF;
constexpr std::uint64_t kScopeFlag = 0x100;
constexpr std::uint32_t kRegularPeersOnly = 1;

std::uint64_t bits_of(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_number_float()) return value.get<std::uint64_t>();

  const double number = value.get<double>();
  if (!(number >= -0x1p63 && number < 0x1p64)) throw std::out_of_range("SharingScope is out of range");
  return number < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(number))
                    : static_cast<std::uint64_t>(number);
}

}  // namespace

bool JsonConfig::append(const proto::ConfigPart& part) {
  std::scoped_lock lock(mutex_);
  if (part.first) {
    reset();
    expected_ = part.total;
  }

  const std::uint64_t length = text_.size() + part.text.size();
  const bool in_sequence = part.total == expected_ && (part.last ? length == expected_ : length < expected_);
  TRACE(Clipboard, JMV_INFO, "length=", length, " total=", part.total, " expected=", expected_,
        " failed=", failed_);
  if (failed_ || !in_sequence) {
    reset();
    failed_ = true;
    return false;
  }
  text_.append(part.text.begin(), part.text.end());
  return part.last;
}

bool JsonConfig::parse() {
  std::scoped_lock lock(mutex_);
  try {
    const nlohmann::json settings = nlohmann::json::parse(text_);
    if (!settings.is_object()) return true;

    const auto scope = settings.find("SharingScope");
    if (scope != settings.end()) {
      const std::uint64_t bits = bits_of(*scope);
      scope_ = static_cast<std::uint32_t>(bits & kScopeMask);
      scope_flag_ = (bits & kScopeFlag) != 0;
    }

    const auto formats = settings.find("CrossSessionFormats");
    if (formats != settings.end()) {
      add_formats(formats->get<std::string>());
      if (scope == settings.end() && !formats_.empty()) {
        scope_ = kRegularPeersOnly;
        scope_flag_ = false;
      }
    }
    TRACE(Clipboard, JMV_INFO, "scope=", scope_, " flag=", scope_flag_, " formats=", formats_);
    return true;
  } catch (const std::exception& exception) {
    TRACE(Clipboard, JMV_ERROR, exception.what());
    return false;
  }
}

FormatList JsonConfig::cross_session_formats() const {
  std::scoped_lock lock(mutex_);
  return formats_;
}

bool JsonConfig::contains_format(FormatId id) const {
  std::scoped_lock lock(mutex_);
  return std::find(formats_.begin(), formats_.end(), id) != formats_.end();
}

void JsonConfig::remap_formats(const std::function<FormatId(FormatId)>& to_local) {
  std::scoped_lock lock(mutex_);
  formats_ = host_formats_;
  for (FormatId& id : formats_) {
    if (const FormatId local = to_local(id)) id = local;
  }
  TRACE(Clipboard, JMV_INFO, host_formats_, " to ", formats_);
}

std::uint32_t JsonConfig::sharing_scope() const {
  std::scoped_lock lock(mutex_);
  return scope_;
}

bool JsonConfig::sharing_scope_flag() const {
  std::scoped_lock lock(mutex_);
  return scope_flag_;
}

void JsonConfig::reset() {
  failed_ = false;
  expected_ = 0;
  text_.clear();
  host_formats_.clear();
  formats_.clear();
}

void JsonConfig::add_formats(const std::string& list) {
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const auto id = static_cast<FormatId>(std::stoi(list.substr(start, end - start)));
    host_formats_.push_back(id);
    formats_.push_back(id);
    start = end + 1;
  }
}

}  // namespace clip
