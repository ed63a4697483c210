#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "datatransfer/pyx.h"

namespace pyx {

// The library cannot forget a callback, so it is given functions that stay, and they look here for the
// one handler of the process. Without a handler a request goes unanswered.
class PyxHandlerRegistry {
 public:
  enum class AddCallbacks { EveryTime, FirstTimeOnly };

  static PyxHandlerRegistry& instance();

  // The wrapper lasts until unregisterHandler. It is empty when another handler holds the registry.
  [[nodiscard]] std::weak_ptr<const Pyx> registerHandler(Channel channel, PyxHandler& handler,
                                                         AddCallbacks when);

  // Returns once no callback is running in the handler.
  void unregisterHandler();

 private:
  template <auto Operation, typename... Arguments>
  static void callback(void* context, RequestId request, Arguments... arguments) noexcept;

  [[nodiscard]] PyxHandler* enter();
  void leave();

  std::mutex mutex_;
  std::condition_variable idle_;
  PyxHandler* handler_ = nullptr;
  std::shared_ptr<const Pyx> wrapper_;
  int running_callbacks_ = 0;
  bool callbacks_added_ = false;
};

}  // namespace pyx
