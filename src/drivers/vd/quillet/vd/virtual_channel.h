#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "basics/thread_affinity.h"
#include "host/records.h"
#include "win/calling_thread.h"

namespace vd {

// One channel of the host. It lives on the host's thread; only requestPoll may be called from others.
class VirtualChannel {
 public:
  using DataHandler = std::function<void(const unsigned char* data, std::uint16_t length)>;
  using ReadyHandler = std::function<void(VirtualChannel&)>;

  VirtualChannel(const VdRecord& record, HostDirectWrite direct_write, std::string name,
                 std::uint16_t number);
  VirtualChannel(const VirtualChannel&) = delete;
  VirtualChannel& operator=(const VirtualChannel&) = delete;
  ~VirtualChannel();

  // Has the host deliver this channel's data here.
  [[nodiscard]] VdStatus hook();

  [[nodiscard]] VdStatus write(const unsigned char* data, std::uint16_t length) const;
  // Asks the host for a poll from a thread of the channel's own, and returns at once: the host may make
  // the request wait for its own thread, which may be waiting for the caller.
  void requestPoll();
  // What asks the host for polls. A close stops it.
  [[nodiscard]] win::CallingThread& poll_requests() {
    host_thread_.check();
    return poll_requests_;
  }
  void signal_ready_to_write();

  void setDataHandler(DataHandler handler) {
    host_thread_.check();
    data_handler_ = std::move(handler);
  }
  void setReadyToWrite(ReadyHandler handler) {
    host_thread_.check();
    ready_handler_ = std::move(handler);
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::uint16_t number() const { return number_; }
  [[nodiscard]] HostContext context() const { return context_; }

 private:
  static void ChannelArrival(void* context, std::uint16_t number, const unsigned char* data,
                             std::uint16_t length) noexcept;

  const basics::ThreadAffinity host_thread_;
  const VdRecord& record_;
  const HostDirectWrite direct_write_;
  const std::string name_;
  const std::uint16_t number_;
  HostContext context_ = 0;
  HostQueueWrite queue_write_ = nullptr;
  DataHandler data_handler_;
  ReadyHandler ready_handler_;
  win::CallingThread poll_requests_;
};

}  // namespace vd
