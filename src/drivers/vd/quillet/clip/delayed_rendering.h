#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "clip/clipboard.h"
#include "clip/data_object.h"
#include "clip/proto/clipboard_config.h"
#include "datatransfer/codecs.h"

namespace clip {

// Serves a local paste: fetches the format from the content's source and waits for it, for as long as
// the reply keeps arriving. get_data blocks its caller, the listener thread; the rest may be called from any
// thread.
//
// It is all of the local clipboard that a data object reaches, and owns no thread, so it does not matter
// who lets go of it last.
class DelayedRendering final : public IDataObjectContentProvider {
 public:
  DelayedRendering(std::chrono::milliseconds render_wait,
                   std::shared_ptr<const codecs::DataTransferCodecFactory> codecs)
      : render_wait_(render_wait), codecs_(std::move(codecs)) {}

  HRESULT get_data(const FORMATETC& format, STGMEDIUM& medium) override;
  bool kept_off_desktop(FormatId format) const override;

  // The content that is promised on the Windows clipboard; null while somebody else's is there.
  void set_content(ContentPtr content) { content_.set(std::move(content)); }
  void set_config(std::shared_ptr<IClipboardConfig> config) { config_.set(std::move(config)); }

  void receiving_data() { ++receiving_data_count_; }
  [[nodiscard]] std::error_code cancel(FormatId format);
  // Ends the paste that is waiting, and refuses all later ones.
  void stop();

 private:
  struct Request;

  // Turns the bytes into the medium, on the thread that delivers them.
  using Converter = std::function<win::Medium(FormatId, basics::ByteView)>;

  [[nodiscard]] HRESULT fetch_and_wait(const std::shared_ptr<IClipboard>& source, FormatId format,
                                       STGMEDIUM& medium, const Converter& convert);
  [[nodiscard]] basics::Bytes fetch_palette(const std::shared_ptr<IClipboard>& source);
  [[nodiscard]] bool wait_for(const Request& request) const;

  const std::chrono::milliseconds render_wait_;
  const std::shared_ptr<const codecs::DataTransferCodecFactory> codecs_;
  basics::Guarded<ContentPtr> content_;
  basics::Guarded<std::shared_ptr<IClipboardConfig>> config_;
  basics::Guarded<std::shared_ptr<Request>> waiting_;
  std::atomic<std::uint32_t> receiving_data_count_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace clip
