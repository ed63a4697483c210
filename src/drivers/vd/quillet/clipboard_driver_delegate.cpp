#include "clipboard_driver_delegate.h"

#include "crosssession/cross_session_clipboard.h"
#include "host/host_link.h"
#include "host/profile.h"
#include "trace/trace.h"
#include "util/store_hash.h"
#include "win/library_thread.h"

namespace quillet {

VdStatus ClipboardDriverDelegate::open(vd::VirtualDriver& driver) {
  host_thread_.check();
  channel_ = driver.capability() != 0 ? driver.channel(host::kClipboardChannel) : nullptr;
  if (!channel_) return VdStatus::OpenFailed;
  driver.enableChannel(*channel_);

  ClipboardControllerConfig settings;
  settings.use_viewer_chain = host::use_viewer_chain();
  OSApi os;
  QuilletV2_GetStoreHash(os, settings.store_hash);

  // Kept only once it runs, since an exception takes the channel away first.
  auto adapter = std::make_unique<DataChannelAdapter>(*channel_);
  auto controller = clip::create_clipboard_controller(clip::CreateCrossSessionClipboard);
  controller->start(*adapter, settings);
  controller_ = std::move(controller);
  adapter_ = std::move(adapter);
  return VdStatus::Success;
}

// A request for a poll that a thread of ours is making may be waiting for this very thread. The host
// is not to hear of the channel once it is closed, so the close waits for it only so long, and is
// refused before anything has been stopped.
VdStatus ClipboardDriverDelegate::close(vd::VirtualDriver& driver) {
  host_thread_.check();
  if (channel_ && !channel_->poll_requests().stop_within(win::kHostPatience)) {
    TRACE(Clipboard, JMV_ERROR, "a request for a poll is still with the host");
    channel_->poll_requests().resume();
    return VdStatus::CloseRefused;
  }
  if (const std::error_code error = controller_ ? controller_->stop() : std::error_code()) {
    TRACE(Clipboard, JMV_ERROR, error);
    if (channel_) channel_->poll_requests().resume();
    return VdStatus::CloseRefused;
  }
  controller_.reset();
  adapter_.reset();
  driver.removeChannel(std::exchange(channel_, nullptr));
  return VdStatus::Success;
}

void ClipboardDriverDelegate::setInformation(vd::VirtualDriver&, const DriverSetRecord& record) {
  host_thread_.check();
  if (record.Class != InformationClass::BufferLength || !controller_) return;
  const std::optional<std::uint32_t> chunk = host::largest_channel_write();
  TRACE(Clipboard, JMV_INFO, "chunk=", chunk.value_or(0));
  if (chunk) controller_->set_max_chunk_size(*chunk);
}

}  // namespace quillet
