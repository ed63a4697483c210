/*
 * Plays the program around quillet.dll. Load exchanges tables of procedures with the driver
 * through link_, open hands it host_link_, and from then on call reaches the driver's procedures
 * on thread_. The driver calls back through Tables: information registers its arrival procedure,
 * which deliver uses, and takes its requests for polls, while its packets come in through write.
 * Some of these callbacks carry no pointer to the host and find it through g_host, which is why
 * there can be just one. The order is load, open, close, unload.
 */
#include "host/host.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "host/observer.h"
#include "host/pipe_listing.h"
#include "pyxlib/pyxlib.h"
#include "support/com_bridge.h"
#include "support/process.h"
#include "support/waiting.h"

namespace standin {
namespace {

using Entry = void (*)();

constexpr std::uint64_t kContext = 0x1122334455667788;

Host* g_host = nullptr;

// Writes as many bytes as the type of the argument has, so callers fix the width by that type, as
// in std::uint16_t{8}. The offset is not checked against the record.
template <typename T>
void put(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

template <typename Function>
Entry entry(Function* function) {
  return reinterpret_cast<Entry>(function);
}

// Brings the count to exactly one, whatever it was. From 2, AddRef makes 3 and the releases give
// 2, then 1, where the loop stops; from 1 it goes to 2 and back, so the object is never destroyed
// here.
HRESULT WINAPI create_format_enumerator(UINT count, const FORMATETC* formats, IEnumFORMATETC** enumerator) {
  const HRESULT result = SHCreateStdEnumFmtEtc(count, formats, enumerator);
  if (SUCCEEDED(result)) {
    (*enumerator)->AddRef();
    while ((*enumerator)->Release() > 1) continue;
  }
  return result;
}

std::atomic<DWORD> g_restarted{0};

BOOL WINAPI process_times(HANDLE process, FILETIME* created, FILETIME* exited, FILETIME* kernel,
                          FILETIME* user) {
  if (!GetProcessTimes(process, created, exited, kernel, user)) return FALSE;
  // Earlier rather than later, so that the process still seems to have begun before whatever it did.
  if (GetProcessId(process) == g_restarted) {
    // A FILETIME counts steps of 100 nanoseconds. The halves are joined before the subtraction so
    // that it borrows across them: high 1 and low 0 become high 0 and low 0xFF676980.
    constexpr std::uint64_t kSecond = 10'000'000;
    const std::uint64_t other =
        (std::uint64_t{created->dwHighDateTime} << 32 | created->dwLowDateTime) - kSecond;
    *created = {static_cast<DWORD>(other), static_cast<DWORD>(other >> 32)};
  }
  return TRUE;
}

}  // namespace

// The procedures that the host hands to the driver.
struct Host::Tables {
  // Null means that the profile has no such entry and the caller's fallback applies. The pointer
  // leads into the profile itself, so it lasts only while that entry does.
  static const std::string* setting(const char* section, const char* key) {
    const auto found = g_host->options.profile.find(std::string(section) + "/" + key);
    return found == g_host->options.profile.end() ? nullptr : &found->second;
  }
  static int profile_string(const char* section, const char* key, const char* fallback, char* buffer,
                            std::uint32_t size) {
    const std::string* value = setting(section, key);
    // Returns the full length even if the buffer is too small: "abcdef" with a size of 4 leaves
    // "abc" in the buffer and returns 6.
    return std::snprintf(buffer, size, "%s", value ? value->c_str() : fallback);
  }
  static int profile_number(const char* section, const char* key, int fallback) {
    const std::string* value = setting(section, key);
    return value ? std::stoi(*value) : fallback;
  }
  static std::uint32_t tick() { return GetTickCount(); }

  static int bind(const char* name, std::uint64_t, const Entry** table) {
    static const Entry kProfile[] = {nullptr, nullptr, entry(profile_string), entry(profile_number),
                                     entry(profile_number)};
    static const Entry kSystem[10] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, entry(tick)};
    // Noted before the refusal, so that the list also shows what the driver asked for in vain.
    g_host->bound_libraries_.emplace_back(name);
    if (!g_host->options.binds_libraries) return kRefused;
    *table = name == std::string_view("TVLMEMINI") ? kProfile : kSystem;
    return 0;
  }

  template <bool Set>
  static int information(Host* host, const std::uint8_t* request, const std::uint16_t* size) {
    // The size is checked first because information reads fields up to offset 18 of the request.
    return *size == 24 ? host->information(Set, {request, *size}) : kRefused;
  }

  static int direct_write(std::uint32_t context, std::uint16_t number, const std::uint8_t* data,
                          std::uint32_t length, std::uint64_t zero, std::uint32_t one) {
    return zero == 0 && one == 1 ? g_host->write(context, number, {data, length}) : kRefused;
  }
  // The piece is a record of 16 bytes with the length at 0 and the address of the data at 8. More
  // than one piece is refused rather than cut down to the first.
  static int queue_write(std::uint64_t context, std::uint16_t number, const std::uint8_t* pieces,
                         std::uint32_t count, std::uint32_t) {
    const ByteSpan piece(pieces, 16);
    if (context != kContext || count != 1) return kRefused;
    return g_host->write(static_cast<std::uint32_t>(context), number,
                         {field<const std::uint8_t*>(piece, 8), field<std::uint32_t>(piece, 0)});
  }

  static inline const Entry kBinding[] = {nullptr, nullptr, entry(bind)};
  // The two entries stand at 6 and 7, the places that Host::Procedure gives to kQuery and kSet in
  // the driver's own table.
  static inline const Entry kProcedures[] = {nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             entry(information<false>),
                                             entry(information<true>)};
};

Host::Host(HostOptions given) : options(std::move(given)) {
  require(!g_host, "there is a host already");
  g_host = this;
  keep_com_interfaces_registered();
  put(host_link_.data(), 4, std::uint16_t{8});
  put(host_link_.data(), 8, +Tables::kProcedures);
  put(host_link_.data(), 16, static_cast<void*>(this));
}

// A driver that cannot be let go of ends the test process here, and says why.
Host::~Host() {
  try {
    // The status of the close is not looked at, so the driver is unloaded even after it refused to
    // close.
    if (driver_ && open_) close();
    if (driver_) unload();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "The stand-in host could not let go of the driver: %s\n", failure.what());
    std::abort();
  }
  g_host = nullptr;
}

void Host::load() {
  thread_.call([&] {
    driver_ = LoadLibraryW((program_folder() / "quillet.dll").c_str());
    require(driver_, "cannot load quillet.dll");
    // The watching is set up between loading the library and calling Load, so that it covers what
    // the driver does in Load as well.
    observer::watch_threads(driver_);
    check_frees_of(driver_);
    count_gui_objects_of(driver_);
    watch_thread_starts(driver_);
    bridge_pipe_listing(driver_);
    if (options.trace != TraceMode::Off) {
      using observer::Lines;
      const Lines lines = options.trace == TraceMode::Print  ? Lines::Printed
                          : options.trace == TraceMode::Keep ? Lines::Kept
                                                             : Lines::Looked;
      observer::listen_to_trace(driver_, lines);
    }

    // The record carries the host's binding table in at 48; call later finds the driver's
    // procedures at 8 and the driver's own record at 16.
    put(link_.data(), 48, +Tables::kBinding);
    const auto load_driver = reinterpret_cast<int (*)(void*)>(entry(GetProcAddress(driver_, "Load")));
    require(load_driver && load_driver(link_.data()) == 0 && field<std::uint16_t>(link_, 4) == 8,
            "Load failed");
  });
}

int Host::open() {
  // The setting is the reverse of the option: legacy writes 0, current writes 1. It has to be
  // there before the driver opens and makes its choice.
  if (options.legacy) set_clipboard_setting(L"DisableClipboardV1", REG_DWORD, raw(DWORD{!*options.legacy}));
  return thread_.call([&] {
    open_record_ = {};
    put(open_record_.data(), 8, host_link_.data());
    put(open_record_.data(), 40, kEngine);
    // Cleared before the call, so that the list holds what was bound since this opening began.
    bound_libraries_.clear();
    std::uint16_t size = 0;
    const int status = call(kOpen, open_record_.data(), &size);
    require(status != 0 || size == open_record_.size(), "the open record's size was not reported");
    // Only a change from closed to open takes a new number: the first opening is 1, closing gives
    // 0, and the next is 2. Opening an open driver again keeps the number.
    if (status == 0 && !open_) opening_ = ++openings_;
    open_ = open_ || status == 0;
    return status;
  });
}

int Host::close() {
  return thread_.call([&] {
    const int status = call(kClose);
    // A refused close leaves the driver open, with its number.
    open_ = open_ && status != 0;
    if (!open_) opening_ = 0;
    return status;
  });
}

// The stream library has no way to forget the driver's callbacks either.
void Host::unload() {
  thread_.call([&] {
    call(kUnload, link_.data());
    FreeLibrary(std::exchange(driver_, nullptr));
    // The address lies in the library that has just been freed; with null, deliver_on drops what
    // comes later instead of calling it.
    arrival_ = nullptr;
    open_ = false;
    opening_ = 0;
  });
}

// Open, close and the poll call this while already on thread_, so the worker must run such a
// nested call at once rather than queue it and wait.
int Host::call(Procedure procedure, void* second, void* third) {
  return thread_.call([&] {
    const auto function =
        reinterpret_cast<int (*)(void*, void*, void*)>(field<const Entry*>(link_, 8)[procedure]);
    return function(field<void*>(link_, 16), second, third);
  });
}

int Host::announce_buffer_length() {
  // Has the 24 bytes of an information request. Only the class is set, so the buffer's address and
  // length are zero.
  std::array<std::uint32_t, 6> request{kBufferLength};
  return call(kSet, request.data());
}

void Host::deliver(ByteSpan bytes) { deliver_on(options.channel_number, bytes); }

void Host::deliver_on(std::uint16_t channel_number, ByteSpan bytes) {
  // The driver's arrival procedure takes a length of 16 bits, in which 65536 would turn into 0.
  require(bytes.size() <= 0xFFFF, "too long for one delivery");
  thread_.call([&] {
    if (arrival_)
      arrival_(arrival_context_, channel_number, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  });
}

void Host::on_write(std::function<void(ByteSpan)> receiver) {
  thread_.call([&] { receiver_ = std::move(receiver); });
}

void Host::refuse_writes(bool refuse) {
  thread_.call([&] { refusing_writes_ = refuse; });
  // Packets that were refused are still in the driver's queue, and this poll gives it the occasion
  // to send them.
  if (!refuse) request_poll();
}

void Host::while_poll_is_requested(std::function<void()> meanwhile) {
  const std::scoped_lock lock(meanwhile_mutex_);
  meanwhile_ = std::move(meanwhile);
}

// Must not be called on thread_, which the close needs while this thread watches the time.
Host::TimedClose Host::close_while_poll_is_requested(const std::function<void()>& begin,
                                                     std::chrono::milliseconds at_most) {
  require(options.requests_on_own_thread, "the host makes its requests on the driver's threads");
  // 1 once a poll is requested, 2 once the close has begun. Shared with the requests, since another one may
  // have taken the hook before it is let go, and call it after this has returned.
  const auto stage = std::make_shared<Watched<int>>();
  while_poll_is_requested([stage] {
    // The first request turns 0 into 1 and waits for the 2. A later one gets 1 or 2 back and
    // returns at once, and the maximum keeps a 2 from falling back to 1.
    if (stage->change([](int& now) { return std::exchange(now, std::max(now, 1)); }) != 0) return;
    static_cast<void>(stage->wait_for(kDeadline, [](int now) { return now == 2; }));
  });
  begin();
  stage->await("a poll to be requested", [](int now) { return now == 1; });
  auto closing = std::async(std::launch::async, [&] {
    return thread_.call([&] {
      // Set on thread_ itself, so the request that is let go finds the thread taken and its own
      // call has to wait until the close is over.
      stage->change([](int& now) { return now = 2; });
      const auto began = std::chrono::steady_clock::now();
      const int status = close();
      return TimedClose{status, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began)};
    });
  });
  // Returning or throwing here would not help, since the future of std::async waits for its task
  // when it is destroyed. The streams are flushed by hand because TerminateProcess does not do it.
  if (closing.wait_for(at_most) != std::future_status::ready) {
    std::fprintf(stderr, "the close still waits after %lld ms\n", static_cast<long long>(at_most.count()));
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  const TimedClose closed = closing.get();
  while_poll_is_requested(nullptr);
  return closed;
}

void Host::while_traced(std::wstring needle, std::function<void()> meanwhile) {
  require(!meanwhile || options.trace != TraceMode::Off, "the driver's trace is not listened to");
  observer::while_traced(std::move(needle), std::move(meanwhile));
}

// Walks the top-level windows, each search going on after the last one found, and returns null at
// the end of them. The process id is compared because a driver in another process may have a
// window of the same class.
HWND Host::clipboard_window() const {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, nullptr, nullptr))) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    std::array<wchar_t, 64> name{};
    GetClassNameW(window, name.data(), name.size());
    const std::wstring_view found = name.data();
    if (process_id == GetCurrentProcessId() && (found == L"ZuVoro" || found.starts_with(L"KvLocalClip_")))
      break;
  }
  return window;
}

void Host::mend_wine_format_enumerators() {
  redirect_import(driver_, "SHCreateStdEnumFmtEtc", create_format_enumerator);
}

void Host::seem_restarted(DWORD process_id) {
  // The id is stored before the import is redirected, so the first redirected call already sees
  // it.
  g_restarted = process_id;
  redirect_import(driver_, "GetProcessTimes", process_times);
}

void Host::hurry_clipboard_watch() {
  observer::wait_until_idle();
  const HWND window = clipboard_window();
  require(window, "the driver has no window");
  // Sending rather than posting means that the window has handled the timer before settle begins.
  SendMessageW(window, WM_TIMER, 0, 0);
  settle();
}

void Host::settle() {
  observer::wait_until_idle();
  // The first call waits for a poll that was asked for, the second for the answers that it led to.
  thread_.call([] {});
  thread_.call([] {});
}

int Host::information(bool set, ByteSpan request) {
  const auto information_class = field<std::uint32_t>(request, 0);
  auto* const memory = field<std::uint8_t*>(request, 8);
  const ByteSpan buffer(memory, field<std::uint16_t>(request, 16));
  // Compares direction, class and exact buffer size together. The conditions below test this
  // first, so the fixed offsets that they read lie within the buffer.
  const auto is = [&](bool is_set, std::uint32_t number, std::size_t size) {
    return set == is_set && information_class == number && buffer.size() == size;
  };

  if (options.refused_classes.contains(information_class)) return kRefused;
  if (is(false, kChannelNumber, 16) && field<const char*>(buffer, 0) == std::string_view("TVLCLIP")) {
    put(memory, 8, options.channel_number);
  } else if (is(false, kCapabilities, 40)) {
    put(memory, 0, options.capability);
    put(memory, 8, options.direct_write ? Tables::direct_write : nullptr);
  } else if (is(true, kWriteHook, 80) && field<std::uint16_t>(buffer, 0) == options.channel_number) {
    // An exchange in one buffer: the driver leaves its context and arrival procedure at 8 and 16,
    // and gets the host's context and queue_write at 24 and 72.
    arrival_context_ = field<void*>(buffer, 8);
    arrival_ = field<decltype(arrival_)>(buffer, 16);
    put(memory, 24, kContext);
    put(memory, 72, Tables::queue_write);
  } else if (is(true, kRequestPoll, 16) && field<std::uint64_t>(buffer, 0) == kContext) {
    if (!thread_.is_current()) {
      std::function<void()> meanwhile;
      {
        // The hook is copied under the lock but runs outside it, so it may block for long, or be
        // replaced meanwhile, without holding up while_poll_is_requested.
        const std::scoped_lock lock(meanwhile_mutex_);
        meanwhile = meanwhile_;
      }
      if (meanwhile) meanwhile();
      if (options.requests_on_own_thread) return thread_.call([this] { return request_poll(), 0; });
    }
    request_poll();
  } else if (!is(true, kEnableChannel, 16) ||
             !std::ranges::equal(buffer, Build().u64(kContext).u32(1).u32(1))) {
    // Ends up here if no case fits, or if the 16 bytes that enable the channel are not the context
    // followed by two ones.
    return kRefused;
  }
  return 0;
}

// Both ways of writing meet here. The context is compared by its low 32 bits, 0x55667788, since a
// direct write carries no more. Without a receiver the bytes are accepted and dropped.
int Host::write(std::uint32_t context, std::uint16_t number, ByteSpan bytes) {
  if (refusing_writes_ || !thread_.is_current() || context != static_cast<std::uint32_t>(kContext) ||
      number != options.channel_number) {
    return kRefused;
  }
  if (receiver_) receiver_(bytes);
  return 0;
}

// The driver is polled only when it asks, so one that forgets to ask shows.
void Host::request_poll() {
  // Requests made before the poll has run are merged: three in a row lead to one poll.
  if (poll_requested_.exchange(true)) return;
  thread_.post([this] {
    // Cleared before the poll, so that a request made during it posts another one. Whether the
    // driver is open is asked only now, since it may have been closed after the request.
    poll_requested_ = false;
    if (open_) call(kPoll);
  });
}

}  // namespace standin
