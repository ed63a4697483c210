#include "clip/delayed_rendering.h"

#include "basics/scope_exit.h"
#include "clip/reentrancy_guard.h"
#include "datatransfer/format_utilities.h"
#include "win/boundary.h"
#include "win/global_memory.h"
#include "win/handle.h"

namespace clip {

// Shared with the fetch's callbacks, so a medium that comes too late is released with the last of them.
struct DelayedRendering::Request {
  Request(std::weak_ptr<IClipboard> from, FormatId id) : source(std::move(from)), format(id) {}

  const std::weak_ptr<IClipboard> source;
  const FormatId format;
  basics::Guarded<win::Medium> medium;
  const win::Event ended{win::Event::Reset::Manual};
};

HRESULT DelayedRendering::get_data(const FORMATETC& format, STGMEDIUM& medium) {
  const ClipboardReentrancyGuard guard(__func__);
  if (!guard) return E_UNEXPECTED;

  const FormatId id = format.cfFormat;
  const ContentPtr content = content_.get();
  const std::shared_ptr<IClipboard> source = content ? content->source.lock() : nullptr;
  const auto offered = [&](FormatId each) { return content->has_format(each) && !kept_off_desktop(each); };
  if (!source || !offered(id)) {
    TRACE(Clipboard, JMV_INFO, "not on offer: format=", id, " ", getClipboardFormatName(id));
    return DV_E_FORMATETC;
  }

  // A bitmap's palette comes from where the bitmap does; the one on the clipboard is this very content's.
  basics::Bytes palette;
  if (id == CF_BITMAP && offered(CF_PALETTE)) palette = fetch_palette(source);
  const std::shared_ptr<const codecs::DataTransferEncoder> encoder = codecs_->createEncoder(id, palette);
  return fetch_and_wait(source, id, medium, [encoder](FormatId each, basics::ByteView data) {
    win::Medium encoded;
    const std::error_code error = encoder->encode(data, encoded);
    if (error) TRACE(Clipboard, JMV_FAILURE, "format ", each, " could not be encoded: ", error);
    return encoded;
  });
}

bool DelayedRendering::kept_off_desktop(FormatId format) const {
  const std::shared_ptr<IClipboardConfig> config = config_.get();
  return config && config->contains_format(format);
}

// Without one the bitmap is made with the screen's colours.
basics::Bytes DelayedRendering::fetch_palette(const std::shared_ptr<IClipboard>& source) {
  STGMEDIUM received{};
  const HRESULT result = fetch_and_wait(source, CF_PALETTE, received, [](FormatId, basics::ByteView data) {
    return win::Medium(TYMED_HGLOBAL, win::copyToHGlobal(data).release());
  });
  const win::Medium medium(received.tymed, received.hGlobal);
  if (result != S_OK || !medium.holds(TYMED_HGLOBAL)) return {};
  const win::LockedGlobal block(medium->hGlobal);
  return block ? block.bytes().copy() : basics::Bytes();
}

HRESULT DelayedRendering::fetch_and_wait(const std::shared_ptr<IClipboard>& source, FormatId format,
                                         STGMEDIUM& medium, const Converter& convert) {
  // Published before the flag is read, as stop sets the flag before it looks here: one sees the other.
  const auto request = std::make_shared<Request>(source, format);
  waiting_.set(request);
  const basics::ScopeExit no_longer_waiting([&] { waiting_.set(nullptr); });
  if (stopped_) return E_UNEXPECTED;

  const auto on_data = [request, convert](FormatId id, basics::ByteView data) {
    const basics::ScopeExit wake([&] { request->ended.set(); });
    request->medium.set(convert(id, data));
  };
  const auto on_error = [request](FormatId id, std::error_code error) {
    TRACE(Clipboard, JMV_FAILURE, "format ", id, " could not be fetched: ", error);
    request->ended.set();
  };
  source->fetch(format, on_data, on_error);

  const bool ended = wait_for(*request);
  if (!ended || stopped_) source->cancel(format);
  if (!ended) return E_UNEXPECTED;
  win::Medium received = request->medium.take();
  if (!received) return DV_E_CLIPFORMAT;
  medium = received.release();
  return S_OK;
}

bool DelayedRendering::wait_for(const Request& request) const {
  const HANDLE ended = request.ended.get();
  return win::wait_while_progressing({&ended, 1}, render_wait_, receiving_data_count_).has_value();
}

std::error_code DelayedRendering::cancel(FormatId format) {
  const std::shared_ptr<Request> request = waiting_.get();
  const auto source = request && request->format == format ? request->source.lock() : nullptr;
  return source ? source->cancel(format) : make_error_code(std::errc::not_supported);
}

void DelayedRendering::stop() {
  stopped_ = true;
  if (const std::shared_ptr<Request> request = waiting_.get()) request->ended.set();
}

}  // namespace clip
