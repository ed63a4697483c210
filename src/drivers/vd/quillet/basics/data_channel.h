#pragma once

#include <functional>
#include <system_error>

namespace basics {

// A channel as a protocol sees it. Handlers run on the thread that drives the channel, which is also
// the one to write from; only requestWriteReady may be called from elsewhere.
template <typename View>
class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual void setDataHandler(std::function<void(const View&)> handler) = 0;
  [[nodiscard]] virtual std::error_code write(const View& data) = 0;
  virtual void requestWriteReady() = 0;
  virtual void setReadyToWrite(std::function<void()> handler) = 0;
};

}  // namespace basics
