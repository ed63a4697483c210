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
// A real text is a few hundred bytes.
constexpr std::uint32_t kLongestText = 64 << 10;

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
  const basics::MutexLock lock(mutex_);
  if (part.first) {
    reset();
    expected_ = part.total;
  }

  const std::uint64_t length = text_.size() + part.text.size();
  const bool in_sequence = part.total == expected_ && expected_ <= kLongestText &&
                           (part.last ? length == expected_ : length < expected_);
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
  const basics::MutexLock lock(mutex_);
  try {
    settings_ = read_text();
  } catch (const std::exception& exception) {
    TRACE(Clipboard, JMV_ERROR, exception.what());
    return false;
  }
  map_formats();
  TRACE(Clipboard, JMV_INFO, "scope=", settings_.scope, " flag=", settings_.scope_flag,
        " formats=", formats_);
  return true;
}

// A key that is left out keeps the scope of the text before, but not its formats.
JsonConfig::Settings JsonConfig::read_text() const {
  Settings read{{}, settings_.scope, settings_.scope_flag};
  const nlohmann::json settings = nlohmann::json::parse(text_);
  if (!settings.is_object()) return read;

  const auto scope = settings.find("SharingScope");
  if (scope != settings.end()) {
    const std::uint64_t bits = bits_of(*scope);
    read.scope = static_cast<std::uint32_t>(bits & kScopeMask);
    read.scope_flag = (bits & kScopeFlag) != 0;
  }

  const auto formats = settings.find("CrossSessionFormats");
  if (formats == settings.end()) return read;
  const std::string list = formats->get<std::string>();
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    read.host_formats.push_back(HostFormatId(std::stoi(list.substr(start, end - start))));
    start = end + 1;
  }
  if (scope == settings.end() && !read.host_formats.empty()) {
    read.scope = kRegularPeersOnly;
    read.scope_flag = false;
  }
  return read;
}

FormatList JsonConfig::cross_session_formats() const {
  const basics::MutexLock lock(mutex_);
  return formats_;
}

bool JsonConfig::contains_format(FormatId id) const {
  const basics::MutexLock lock(mutex_);
  return std::find(formats_.begin(), formats_.end(), id) != formats_.end();
}

// Kept for the texts that come later, so that the list is never in the host's ids once the map is known.
void JsonConfig::remap_formats(const std::function<FormatId(HostFormatId)>& to_local) {
  const basics::MutexLock lock(mutex_);
  to_local_ = to_local;
  map_formats();
  TRACE(Clipboard, JMV_INFO, settings_.host_formats, " to ", formats_);
}

std::uint32_t JsonConfig::sharing_scope() const {
  const basics::MutexLock lock(mutex_);
  return settings_.scope;
}

bool JsonConfig::sharing_scope_flag() const {
  const basics::MutexLock lock(mutex_);
  return settings_.scope_flag;
}

// Only the text being gathered goes; the settings of the last whole text hold meanwhile.
void JsonConfig::reset() {
  failed_ = false;
  expected_ = 0;
  text_.clear();
}

// Before the map is known, and for an id that it does not know, the host's number stands: it is as likely
// as any to be kept off, and keeping off too much leaks nothing.
void JsonConfig::map_formats() {
  formats_.clear();
  for (const HostFormatId id : settings_.host_formats) {
    const FormatId local = to_local_ ? to_local_(id) : 0;
    formats_.push_back(local != 0 ? local : wire_id(id));
  }
}

}  // namespace clip
