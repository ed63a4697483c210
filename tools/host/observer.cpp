#include "host/observer.h"

#include <evntprov.h>
#include <ole2.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "support/child.h"
#include "support/process.h"
#include "support/waiting.h"

namespace standin::observer {
namespace {

constexpr UINT kMarker = WM_APP + 0x51;

struct Threads {
  std::map<DWORD, WPARAM> last_marker;  // Of each thread that has a message loop.
  WPARAM markers_posted = 0;
};

struct Trace {
  std::vector<std::wstring> lines;
  int providers = 0;
  Lines kept = Lines::Looked;
};

struct LineAwaited {
  std::wstring needle;
  std::function<void()> meanwhile;
};

// Never destroyed: a driver that was not closed goes on calling while the process exits.
Watched<Threads>& g_threads = *new Watched<Threads>;
Watched<Trace>& g_trace = *new Watched<Trace>;
Watched<LineAwaited>& g_awaited = *new Watched<LineAwaited>;

BOOL WINAPI peek_message(MSG* message, HWND window, UINT first, UINT last, UINT flags) {
  const BOOL found = PeekMessageW(message, window, first, last, flags);
  const bool marker = found && message->message == kMarker;
  // A loop begins with a look that removes nothing.
  if (marker || flags == PM_NOREMOVE) {
    g_threads.change(
        [&](Threads& threads) { threads.last_marker[GetCurrentThreadId()] = marker ? message->wParam : 0; });
  }
  return found;
}

// Wine's COM deadlocks, and hangs the caller, when an apartment ends before the reply to its last call
// is on its way. So one of the driver's own ends only when the application has its answer, or has had
// long enough to show that it waits for something else.
void WINAPI ole_uninitialize() {
  constexpr ULONGLONG kLongEnoughMs = 2000;
  const bool drivers_own = g_threads.read(
      [](const Threads& threads) { return threads.last_marker.contains(GetCurrentThreadId()); });
  for (const ULONGLONG start = GetTickCount64();
       drivers_own && Child::calls_under_way > 0 && GetTickCount64() - start < kLongEnoughMs; Sleep(1)) {
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
  }
  OleUninitialize();
}

bool runs_here(DWORD thread_id) {
  const HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id);
  const bool running = thread && GetProcessIdOfThread(thread) == GetCurrentProcessId() &&
                       WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  if (thread) CloseHandle(thread);
  return running;
}

// The marker is posted again and again, because a nested message loop may swallow it.
void wait_for_marker(DWORD thread_id) {
  const WPARAM marker = g_threads.change([](Threads& threads) { return ++threads.markers_posted; });
  eventually("a thread of the driver to become idle", [&] {
    if (!runs_here(thread_id) || !PostThreadMessageW(thread_id, kMarker, marker, 0)) {
      return g_threads.change([&](Threads& threads) { return threads.last_marker.erase(thread_id), true; });
    }
    return g_threads.wait_for(std::chrono::milliseconds(100), [&](const Threads& threads) {
      const auto thread = threads.last_marker.find(thread_id);
      return thread == threads.last_marker.end() || thread->second >= marker;
    });
  });
}

ULONG WINAPI event_register(LPCGUID id, PENABLECALLBACK control, void* context, REGHANDLE* handle) {
  *handle = g_trace.change([](Trace& trace) { return ++trace.providers; });
  control(id, 1, 0, 0, 0, nullptr, context);
  return ERROR_SUCCESS;
}

ULONG WINAPI event_unregister(REGHANDLE) {
  g_trace.change([](Trace& trace) { trace.providers -= trace.providers > 0; });
  return ERROR_SUCCESS;
}

ULONG WINAPI event_write_string(REGHANDLE, UCHAR, ULONGLONG, const wchar_t* line) {
  g_trace.change([&](Trace& trace) {
    if (trace.kept == Lines::Printed) {
      std::fprintf(stderr, "    [%lu] %s\n", GetCurrentProcessId(),
                   std::string(line, line + std::wcslen(line)).c_str());
    } else if (trace.kept == Lines::Kept) {
      trace.lines.emplace_back(line);
    }
  });
  const std::function<void()> meanwhile = g_awaited.change([&](LineAwaited& awaited) {
    const bool found =
        awaited.meanwhile && std::wstring_view(line).find(awaited.needle) != std::wstring::npos;
    return found ? std::exchange(awaited.meanwhile, nullptr) : std::function<void()>();
  });
  if (meanwhile) meanwhile();
  return ERROR_SUCCESS;
}

}  // namespace

void watch_threads(HMODULE driver) {
  g_threads.change([](Threads& threads) { threads = {}; });
  redirect_import(driver, "PeekMessageW", peek_message);
  redirect_import(driver, "OleUninitialize", ole_uninitialize);
}

void wait_until_idle() {
  // Twice, because one thread hands work to another.
  for (int round = 0; round < 2; ++round) {
    for (const auto& thread : g_threads.read([](const Threads& threads) { return threads.last_marker; })) {
      wait_for_marker(thread.first);
    }
  }
}

void listen_to_trace(HMODULE driver, Lines lines) {
  g_trace.change([&](Trace& trace) { trace = {{}, 0, lines}; });
  redirect_import(driver, "EventRegister", event_register);
  redirect_import(driver, "EventUnregister", event_unregister);
  redirect_import(driver, "EventWriteString", event_write_string);
}

void while_traced(std::wstring needle, std::function<void()> meanwhile) {
  g_awaited.change([&](LineAwaited& awaited) { awaited = {std::move(needle), std::move(meanwhile)}; });
}

std::vector<std::wstring> trace_lines() {
  return g_trace.read([](const Trace& trace) { return trace.lines; });
}

int registered_providers() {
  return g_trace.read([](const Trace& trace) { return trace.providers; });
}

}  // namespace standin::observer
