#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "basics/guarded.h"
#include "clip/proto/packets.h"

namespace clip {

class IClipboard;

enum class ClipboardType { Local = 0, Remote = 1, CrossSession = 2 };

[[nodiscard]] inline bool contains(const FormatList& formats, FormatId id) {
  return std::find(formats.begin(), formats.end(), id) != formats.end();
}

// One state of a clipboard, never changed once it is shared. No formats means an empty clipboard.
// The sources are weak because a content can outlive them: every opening of the session replaces the
// cross-session clipboard.
struct ClipboardContent {
  std::weak_ptr<IClipboard> source;
  std::weak_ptr<IClipboard> second_source;  // Serves second_formats.
  FormatList formats;
  FormatList second_formats;

  [[nodiscard]] bool has_format(FormatId id) const {
    return contains(formats, id) || contains(second_formats, id);
  }
  // Nothing when there is no source, or no longer one.
  [[nodiscard]] std::optional<ClipboardType> source_type() const;
};

using ContentPtr = std::shared_ptr<const ClipboardContent>;

// A fetch ends in at most one call of one of these, on any thread.
using DataCallback = std::function<void(FormatId, const basics::ByteView&)>;
using ErrorCallback = std::function<void(FormatId, std::error_code)>;

using ContentCallback = std::function<void(IClipboard&, const ContentPtr&)>;
using ClearedCallback = std::function<void(IClipboard&)>;

// One end of the traffic: the desktop's clipboard, the remote session's, or that of the other sessions.
// Endpoints are owned by std::shared_ptr and may be called from any thread. A call in progress keeps its
// endpoint alive; one that comes after the owner has stopped it fails.
class IClipboard : public std::enable_shared_from_this<IClipboard> {
 public:
  virtual ~IClipboard() = default;

  [[nodiscard]] virtual ClipboardType clipboard_type() const = 0;
  // Publishes another endpoint's content on this side.
  virtual std::error_code place(ContentPtr content) = 0;
  // Reads one format of this side's own content.
  virtual void fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) = 0;
  virtual std::error_code cancel(FormatId format) = 0;
  virtual std::error_code clear() = 0;
  // Data that this endpoint waits for is still on its way.
  virtual void receiving_data() = 0;
  [[nodiscard]] virtual ContentPtr content() const = 0;

 protected:
  [[nodiscard]] ContentPtr own_content(FormatList formats) {
    return std::make_shared<ClipboardContent>(ClipboardContent{weak_from_this(), {}, std::move(formats), {}});
  }
  [[nodiscard]] bool is_source_of(const ContentPtr& content) const {
    return content && content->source.lock().get() == this;
  }
};

inline std::optional<ClipboardType> ClipboardContent::source_type() const {
  const std::shared_ptr<IClipboard> endpoint = source.lock();
  return endpoint ? std::optional(endpoint->clipboard_type()) : std::nullopt;
}

// A fetch that waits for its answer. Whoever takes it out of its slot answers it.
struct OpenFetch {
  FormatId format = 0;
  DataCallback on_data;
  ErrorCallback on_error;

  void deliver(basics::ByteView data) const {
    if (on_data) on_data(format, data);
  }
  void fail(std::error_code error) const {
    if (on_error) on_error(format, error);
  }
  void fail(std::errc error) const { fail(make_error_code(error)); }
};

}  // namespace clip
