#pragma once

#include <memory>
#include <mutex>

#include "basics/gate.h"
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

  // Callbacks may still be running in the handler, which must stay until the gate is empty.
  [[nodiscard]] std::shared_ptr<basics::Gate> unregisterHandler();

 private:
  struct Registration {
    PyxHandler* handler = nullptr;
    std::shared_ptr<basics::Gate> callbacks;
  };

  template <auto Operation, typename... Arguments>
  static void callback(void* context, RequestId request, Arguments... arguments) noexcept;

  [[nodiscard]] Registration registration();

  std::mutex mutex_;
  Registration registration_;
  std::shared_ptr<const Pyx> wrapper_;
  bool callbacks_added_ = false;
};

}  // namespace pyx
