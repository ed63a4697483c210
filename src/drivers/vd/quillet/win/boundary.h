#pragma once

#include <windows.h>

#include <new>

#include "trace/trace.h"
#include "win/error.h"

// Whatever the host, COM, a window or a new thread calls runs inside one of these, so that no
// exception leaves the library.
namespace win {

template <typename Result, typename Function>
[[nodiscard]] Result boundary(Result on_exception, Function&& function) noexcept {
  try {
    return function();
  } catch (const std::exception& exception) {
    TRACE(Clipboard, JMV_ERROR, exception.what());
  } catch (...) {
    TRACE(Clipboard, JMV_ERROR, "Unknown exception");
  }
  return on_exception;
}

// Returns whether the function ran to its end.
template <typename Function>
bool boundary(Function&& function) noexcept {
  return boundary(false, [&] {
    function();
    return true;
  });
}

template <typename Function>
[[nodiscard]] HRESULT com_boundary(Function&& function) noexcept {
  return boundary(E_FAIL, [&]() -> HRESULT {
    try {
      return function();
    } catch (const HResultError& error) {
      TRACE(Clipboard, JMV_FAILURE, error.what());
      return error.failure();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  });
}

}  // namespace win
