#pragma once

#include <memory>

#include "basics/thread_affinity.h"
#include "clip/clipboard_controller.h"
#include "data_channel_adapter.h"
#include "vd/virtual_driver.h"

namespace quillet {

// Runs the clipboard controller on the clipboard channel. Lives on the host's thread.
class ClipboardDriverDelegate final : public vd::VirtualDriverDelegate {
 public:
  VdStatus open(vd::VirtualDriver& driver) override;
  VdStatus close(vd::VirtualDriver& driver) override;
  void setInformation(vd::VirtualDriver& driver, const DriverSetRecord& record) override;

 private:
  const basics::ThreadAffinity host_thread_;
  vd::VirtualChannel* channel_ = nullptr;
  std::unique_ptr<DataChannelAdapter> adapter_;
  std::unique_ptr<clip::ClipboardController> controller_;
};

}  // namespace quillet
