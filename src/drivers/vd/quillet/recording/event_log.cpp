#include "recording/event_log.h"

#include <cwchar>
#include <mutex>

#include "recording/event_batcher.h"
#include "recording/event_pipe.h"
#include "trace/trace.h"
#include "win/boundary.h"
#include "win/library_thread.h"
#include "win/registry.h"

namespace VLEvent {
namespace {

constexpr DWORD kWorkerPeriodMs = 500;
constexpr std::uint16_t kEventClass = 15;

bool logging_allowed() {
  const win::RegistryValue gate = win::read_untyped_dword(HKEY_LOCAL_MACHINE, LR"(Software\Tovrel\Vellicor)",
                                                          L"VelcAllowed", KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  if (!gate.key_opened) return true;
  if (gate.status == ERROR_SUCCESS) return gate.value == 1;
  TRACE(EventLog, JMV_ERROR, "Cannot read DWORD from registry.", " error=", gate.status);
  return false;
}

}  // namespace

class VLEventLogImp : public std::enable_shared_from_this<VLEventLogImp> {
 public:
  void QueueEvent(VLEventRecord record) {
    if (!allowed_) return;
    std::scoped_lock lock(mutex_);
    if (incoming_.size() + backlog_ >= kMostQueuedEvents) {
      ++dropped_;
      TRACE(EventLog, JMV_WARNING, "the queue is full, dropped=", dropped_);
      return;
    }
    incoming_.push_back(std::move(record));
    // Without a thread the events stay queued, and the next one tries again.
    running_ = running_ || win::start_library_thread([log = shared_from_this()] { log->VLEventThread(); });
  }

 private:
  void VLEventThread() {
    while (TransferIncomingEvents()) {
      win::boundary([&] { DistributionWorker(); });
      Sleep(kWorkerPeriodMs);
    }
  }

  // False when there is nothing to do, which ends the worker.
  bool TransferIncomingEvents() {
    std::scoped_lock lock(mutex_);
    batcher_.add(std::exchange(incoming_, {}));
    backlog_ = batcher_.pending_count();
    running_ = batcher_.has_pending();
    return running_;
  }

  void DistributionWorker() {
    const std::wstring batch = batcher_.next_batch();
    {
      std::scoped_lock lock(mutex_);
      backlog_ = batcher_.pending_count();
      if (dropped_) TRACE(EventLog, JMV_INFO, "dropped so far=", dropped_);
    }
    if (!batch.empty()) SendEventWorker(batch, kEventClass, GetTickCount64());
  }

  const bool allowed_ = logging_allowed();
  EventBatcher batcher_;

  std::mutex mutex_;
  std::list<VLEventRecord> incoming_;
  std::size_t backlog_ = 0;  // The batcher's, as of its last turn.
  std::uint64_t dropped_ = 0;
  bool running_ = false;
};

VLEventLog& VLEventLog::getInstance() {
  static VLEventLog instance;
  return instance;
}

VLEventLog::VLEventLog() : log_(std::make_shared<VLEventLogImp>()) {}

void VLEventLog::VLSendEvent(std::uint32_t type, const WIN32_FIND_DATAW& file, std::wstring s2,
                             std::wstring s3) noexcept {
  try {
    std::wstring name(file.cFileName, wcsnlen(file.cFileName, MAX_PATH));
    if (const std::size_t backslash = name.rfind(L'\\'); backslash != std::wstring::npos) {
      s2 = name.substr(0, backslash);
      name.erase(0, backslash + 1);
    }
    const std::uint64_t size = std::uint64_t{file.nFileSizeHigh} << 32 | file.nFileSizeLow;
    log_->QueueEvent(
        {type, std::move(name), std::move(s2), std::move(s3), size, GetCurrentProcessId(), GetTickCount64()});
  } catch (const std::exception& exception) {
    TRACE(EventLog, JMV_ERROR, exception.what());
  }
}

}  // namespace VLEvent
