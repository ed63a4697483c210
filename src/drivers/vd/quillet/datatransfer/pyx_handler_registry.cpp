#include "datatransfer/pyx_handler_registry.h"

#include "basics/scope_exit.h"
#include "win/boundary.h"

namespace pyx {

PyxHandlerRegistry& PyxHandlerRegistry::instance() {
  static PyxHandlerRegistry registry;
  return registry;
}

template <auto Operation, typename... Arguments>
void PyxHandlerRegistry::callback(void*, RequestId request, Arguments... arguments) noexcept {
  win::boundary([&] {
    PyxHandler* handler = instance().enter();
    if (!handler) return;
    const basics::ScopeExit leave([] { instance().leave(); });
    (handler->*Operation)(request, arguments...);
  });
}

std::weak_ptr<const Pyx> PyxHandlerRegistry::registerHandler(Channel channel, PyxHandler& handler,
                                                             AddCallbacks when) {
  const auto wrapper = std::make_shared<const Pyx>(channel);
  {
    std::scoped_lock lock(mutex_);
    if (wrapper_) return {};
    wrapper_ = wrapper;
    handler_ = &handler;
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

void PyxHandlerRegistry::unregisterHandler() {
  std::unique_lock lock(mutex_);
  handler_ = nullptr;
  wrapper_.reset();
  idle_.wait(lock, [&] { return running_callbacks_ == 0; });
}

PyxHandler* PyxHandlerRegistry::enter() {
  std::scoped_lock lock(mutex_);
  if (handler_) ++running_callbacks_;
  return handler_;
}

void PyxHandlerRegistry::leave() {
  std::scoped_lock lock(mutex_);
  if (--running_callbacks_ == 0 && !handler_) idle_.notify_all();
}

}  // namespace pyx
