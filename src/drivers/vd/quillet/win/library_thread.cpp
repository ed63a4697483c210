#include "win/library_thread.h"

#include <algorithm>
#include <memory>

#include "win/boundary.h"
#include "win/library.h"

namespace win {
namespace {

struct Start {
  std::function<void()> work;
  Library library;
};

DWORD WINAPI run(void* parameter) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(parameter));
  boundary(start->work);
  const HMODULE library = start->library.release();
  start.reset();
  FreeLibraryAndExitThread(library, 0);
}

}  // namespace

Handle start_library_thread(std::function<void()> work) {
  auto start = std::make_unique<Start>(Start{std::move(work), reference_this_library()});
  Handle thread(CreateThread(nullptr, 0, run, start.get(), 0, nullptr));
  if (thread) {
    static_cast<void>(start.release());
  } else {
    TRACE(Clipboard, JMV_ERROR, "error=", GetLastError());
  }
  return thread;
}

bool stop_in_order(const std::vector<StopSteps>& parts, basics::Deadline drained_by) {
  const auto run = [](const std::function<void()>& step) {
    if (step) step();
  };
  const auto end = [run](const StopSteps& part) {
    run(part.withdraw);
    run(part.join);
  };
  for (const StopSteps& part : parts) run(part.cut_off);
  const auto drained = [&](const StopSteps& part) { return !part.drain || part.drain(drained_by); };
  if (!std::ranges::all_of(parts, drained)) {
    TRACE(Clipboard, JMV_WARNING, "a thread is still inside what it was cut off from");
    return false;
  }

  std::vector<Handle> ending;
  for (const StopSteps& part : parts) {
    if (Handle thread = part.owner ? start_library_thread([part, end] { end(part); }) : Handle()) {
      ending.push_back(std::move(thread));
    } else {
      end(part);
    }
  }
  if (ending.empty()) return true;
  std::vector<HANDLE> handles;
  handles.reserve(ending.size());
  for (const Handle& thread : ending) handles.push_back(thread.get());
  if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                             static_cast<DWORD>(kHostPatience.count())) != WAIT_OBJECT_0) {
    TRACE(Clipboard, JMV_WARNING, "going on without a thread that is stuck");
  }
  return true;
}

}  // namespace win
