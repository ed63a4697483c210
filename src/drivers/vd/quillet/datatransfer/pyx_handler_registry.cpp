#include "datatransfer/pyx_handler_registry.h"

#include <utility>

#include "win/boundary.h"

namespace pyx {

PyxHandlerRegistry& PyxHandlerRegistry::instance() {
  static PyxHandlerRegistry registry;
  return registry;
}

template <auto Operation, typename... Arguments>
void PyxHandlerRegistry::callback(void*, RequestId request, Arguments... arguments) noexcept {
  win::boundary([&] {
    const auto [handler, callbacks] = instance().registration();
    if (!handler) return;
    if (const basics::Gate::Pass pass(*callbacks); pass) (handler->*Operation)(request, arguments...);
  });
}

std::weak_ptr<const Pyx> PyxHandlerRegistry::registerHandler(Channel channel, PyxHandler& handler,
                                                             AddCallbacks when) {
  const auto wrapper = std::make_shared<const Pyx>(channel);
  {
    std::scoped_lock lock(mutex_);
    if (wrapper_) return {};
    registration_ = {&handler, std::make_shared<basics::Gate>()};
    wrapper_ = wrapper;
    if (std::exchange(callbacks_added_, true) && when == AddCallbacks::FirstTimeOnly) return wrapper;
  }
  PYX_AddOpenStreamCallback(channel, nullptr, callback<&PyxHandler::OnCreateStream>);
  PYX_AddCloseStreamCallback(channel, nullptr, callback<&PyxHandler::OnReleaseStream>);
  PYX_AddStatCallback(channel, nullptr, callback<&PyxHandler::OnStreamStat>);
  PYX_AddSeekCallback(channel, nullptr, callback<&PyxHandler::OnStreamSeek>);
  PYX_AddReadCallback(channel, nullptr, callback<&PyxHandler::OnStreamRead>);
  PYX_AddGetDataCallback(channel, nullptr, callback<&PyxHandler::OnGetData>);
  return wrapper;
}

std::shared_ptr<basics::Gate> PyxHandlerRegistry::unregisterHandler() {
  std::scoped_lock lock(mutex_);
  wrapper_.reset();
  return std::exchange(registration_, {}).callbacks;
}

PyxHandlerRegistry::Registration PyxHandlerRegistry::registration() {
  std::scoped_lock lock(mutex_);
  return registration_;
}

}  // namespace pyx
