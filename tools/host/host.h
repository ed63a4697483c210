#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "support/bytes.h"
#include "support/worker.h"

namespace standin {

// Listen only waits for the lines that Host::while_traced names.
enum class TraceMode { Off, Listen, Keep, Print };

// The profile's setting by which the driver watches the clipboard through the viewer chain.
inline constexpr char kViewerChainSetting[] = "KvClient/DisableSysMaintainedClipbdListernerList";

struct HostOptions {
  // Which driver to choose through the registry; nothing leaves the registry as it is.
  std::optional<bool> legacy;
  // By "section/key".
  std::map<std::string, std::string> profile;
  TraceMode trace = TraceMode::Off;

  std::uint16_t channel_number = 5;
  std::uint16_t capability = 1;
  bool direct_write = true;
  bool binds_libraries = true;
  // Information classes that are answered with Host::kRefused.
  std::set<std::uint32_t> refused_classes;
  // A poll that the driver requests from a thread of its own is requested on the host's thread, and the
  // driver's thread waits for that, as in a host whose every part must be called on its thread.
  bool requests_on_own_thread = false;

  void fields(auto&& each) { each(legacy, profile, trace); }
};

// The client program, as far as a driver can tell. It reaches the DLL only through LoadLibrary and Load,
// and makes every call into it on a thread of its own. One exists at a time.
class Host {
 public:
  static constexpr int kRefused = 77;
  static constexpr std::uint64_t kEngine = 4242;

  enum Procedure { kUnload = 1, kOpen, kClose, kInfo, kPoll, kQuery, kSet };
  // What the driver's procedures return besides 0.
  enum Status {
    kNoData = 21,
    kNotOpen = 1000,
    kBufferTooSmall = 1004,
    kOpenFailed = 1031,
    kCloseRefused = 2202,
    kNoDirectWrite = 3211
  };
  // What the host and the driver query and set of each other.
  enum InformationClass : std::uint32_t {
    kLastError = 0,
    kWriteHook = 10,
    kChannelNumber = 33,
    kBufferLength = 34,
    kCapabilities = 86,
    kRequestPoll = 91,
    kEnableChannel = 92
  };

  explicit Host(HostOptions options);
  ~Host();

  void load();
  int open();
  int close();
  void unload();

  // Any procedure, with the driver's record and then these arguments.
  int call(Procedure procedure, void* second = nullptr, void* third = nullptr);
  int announce_buffer_length();

  // Returns when the driver has.
  void deliver(ByteSpan bytes);
  void deliver_on(std::uint16_t channel_number, ByteSpan bytes);
  // Gets every write that the host accepts, on the host's thread.
  void on_write(std::function<void(ByteSpan)> receiver);
  // While they are refused, the driver's packets stay in its queue.
  void refuse_writes(bool refuse);
  // Runs inside each request for a poll that the driver makes from a thread of its own, before the request
  // returns: what may happen meanwhile at a host that is slow to take it. Null ends it.
  void while_poll_is_requested(std::function<void()> meanwhile);
  // Closes the driver on the host's thread while a thread of the driver asks for a poll, in a host that
  // makes its requests on that thread: the request can only go on once the close has ended. What the driver
  // must ask for is set off by begin. A close that still waits after at_most would hang a real host, so
  // it ends this process.
  // How long each driver's close waits for a thread of its own that is still at work with the host.
  static constexpr std::chrono::milliseconds kCurrentClosePatience{3000};
  static constexpr std::chrono::milliseconds kLegacyClosePatience{1000};
  struct TimedClose {
    int status = 0;
    std::chrono::milliseconds took{};
  };
  TimedClose close_while_poll_is_requested(const std::function<void()>& begin,
                                           std::chrono::milliseconds at_most);
  // Runs once inside the driver's trace of the first line that holds the needle, on the thread that traces
  // it: what may happen at that moment of its work. Null ends it. Needs a trace that is not Off.
  void while_traced(std::wstring needle, std::function<void()> meanwhile);

  // Wine's enumerator of formats comes with one reference too many, so that the driver seems to lose one
  // at every copy that it places. For those who measure what it holds.
  void mend_wine_format_enumerators();
  // From then on the driver sees that process as one that began at another time: another process that was
  // given the id of one that ended, which Wine cannot be made to do.
  void seem_restarted(DWORD process_id);
  // Saves waiting for the half second after which the driver begins to watch the clipboard.
  void hurry_clipboard_watch();
  // Returns once the driver is idle and has written what it had.
  void settle();

  // Numbers each opening; 0 while the driver is closed.
  [[nodiscard]] std::uint32_t opening() const { return opening_; }

  [[nodiscard]] Worker& thread() { return thread_; }
  [[nodiscard]] HMODULE driver() const { return driver_; }
  [[nodiscard]] HWND clipboard_window() const;
  [[nodiscard]] std::uint32_t channel_mask() const { return field<std::uint32_t>(open_record_, 16); }
  [[nodiscard]] ByteSpan link_record() const { return link_; }
  [[nodiscard]] const std::vector<std::string>& bound_libraries() const { return bound_libraries_; }

  // May be changed while the driver is closed.
  HostOptions options;

 private:
  struct Tables;

  int information(bool set, ByteSpan request);
  int write(std::uint32_t context, std::uint16_t number, ByteSpan bytes);
  void request_poll();

  HMODULE driver_ = nullptr;
  bool open_ = false;
  alignas(8) std::array<std::uint8_t, 56> link_{};
  alignas(8) std::array<std::uint8_t, 24> host_link_{};
  alignas(8) std::array<std::uint8_t, 48> open_record_{};
  std::vector<std::string> bound_libraries_;
  void* arrival_context_ = nullptr;
  void (*arrival_)(void*, std::uint16_t, const std::uint8_t*, std::uint16_t) = nullptr;
  std::function<void(ByteSpan)> receiver_;
  bool refusing_writes_ = false;
  std::mutex meanwhile_mutex_;
  std::function<void()> meanwhile_;
  std::atomic<bool> poll_requested_{false};
  std::atomic<std::uint32_t> opening_{0};
  std::uint32_t openings_ = 0;
  Worker thread_;
};

}  // namespace standin
