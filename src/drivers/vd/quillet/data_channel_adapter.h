#pragma once

#include <limits>

#include "basics/data_channel.h"
#include "basics/data_view.h"
#include "vd/virtual_channel.h"

namespace quillet {

// One of the host's channels as the protocol wants to see it. The channel must outlive the adapter.
class DataChannelAdapter final : public basics::DataChannel<basics::ByteView> {
 public:
  explicit DataChannelAdapter(vd::VirtualChannel& channel) : channel_(channel) {}

  void setDataHandler(std::function<void(const basics::ByteView&)> handler) override {
    channel_.setDataHandler([handler = std::move(handler)](const unsigned char* data, std::uint16_t length) {
      if (handler) handler({data, length});
    });
  }

  std::error_code write(const basics::ByteView& data) override {
    const bool written =
        data.size() <= std::numeric_limits<std::uint16_t>::max() &&
        channel_.write(data.data(), static_cast<std::uint16_t>(data.size())) == VdStatus::Success;
    return written ? std::error_code() : make_error_code(std::errc::io_error);
  }

  void requestWriteReady() override { channel_.requestPoll(); }

  void setReadyToWrite(std::function<void()> handler) override {
    channel_.setReadyToWrite([handler = std::move(handler)](vd::VirtualChannel&) {
      if (handler) handler();
    });
  }

 private:
  vd::VirtualChannel& channel_;
};

}  // namespace quillet
