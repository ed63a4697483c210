#include "clip/local_clipboard.h"

#include <condition_variable>
#include <string>

#include "basics/scope_exit.h"
#include "clip/reentrancy_guard.h"
#include "win/boundary.h"
#include "win/clipboard.h"
#include "win/library_thread.h"

namespace clip {
namespace {

ClipboardMarks register_marks(const IWindowsApi& windows) {
  return ClipboardMarks::registered([&](const char* name) { return windows.RegisterClipboardFormatA(name); });
}

// Told once, heard by whoever waits.
class Signal {
 public:
  void set() {
    std::scoped_lock lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // False when it was not told in that time.
  [[nodiscard]] bool wait(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace

// Sees to it that a fetch is answered exactly once, even when its task is refused, dropped or throws, and
// whoever answers first: the read, or the wait that gives up on it.
class LocalClipboard::FetchAnswer {
 public:
  explicit FetchAnswer(OpenFetch fetch) : fetch_(std::move(fetch)) {}
  ~FetchAnswer() {
    win::boundary([&] { fail(make_error_code(std::errc::state_not_recoverable)); });
  }

  [[nodiscard]] FormatId format() const { return fetch_.format; }
  [[nodiscard]] bool answered() const { return state_ == State::Answered; }
  [[nodiscard]] const std::shared_ptr<Signal>& when_answered() const { return when_answered_; }
  // Whether its read outlasted it: the reading thread is stuck in an application.
  [[nodiscard]] bool overdue() const { return overdue_; }

  // False when it has been answered already, and there is nothing to read.
  [[nodiscard]] bool begin_reading() {
    State waiting = State::Waiting;
    return state_.compare_exchange_strong(waiting, State::Reading);
  }
  void deliver(basics::ByteView data) {
    if (state_.exchange(State::Answered) == State::Answered) return;
    fetch_.deliver(data);
    when_answered_->set();
  }
  void fail(std::error_code error) {
    if (state_.exchange(State::Answered) == State::Answered) return;
    fetch_.fail(error);
    when_answered_->set();
  }
  // Known to be overdue before anyone hears of it, so that the fetch its answer lets in fails at once.
  void time_out() {
    const State before = state_.exchange(State::Answered);
    if (before == State::Answered) return;
    overdue_ = before == State::Reading;
    fetch_.fail(make_error_code(std::errc::timed_out));
    when_answered_->set();
  }

 private:
  enum class State { Waiting, Reading, Answered };

  const OpenFetch fetch_;
  std::atomic<State> state_{State::Waiting};
  std::atomic<bool> overdue_{false};
  const std::shared_ptr<Signal> when_answered_ = std::make_shared<Signal>();
};

std::shared_ptr<LocalClipboard> LocalClipboard::make(const ClipboardControllerConfig& config,
                                                     FormatId descriptor_format, FormatId contents_format,
                                                     ContentCallback on_changed, ClearedCallback on_cleared) {
  return std::make_shared<LocalClipboard>(config, descriptor_format, contents_format, std::move(on_changed),
                                          std::move(on_cleared),
                                          Dependencies{std::make_unique<ClipboardListener>(config)});
}

LocalClipboard::LocalClipboard(const ClipboardControllerConfig& config, FormatId descriptor_format,
                               FormatId contents_format, ContentCallback on_changed,
                               ClearedCallback on_cleared, Dependencies dependencies)
    : config_(config),
      on_changed_(std::move(on_changed)),
      on_cleared_(std::move(on_cleared)),
      with_(std::move(dependencies)),
      marks_(register_marks(*with_.windows)),
      read_patience_(config.render_wait_ms),
      rendering_(std::make_shared<DelayedRendering>(read_patience_, with_.codecs)),
      stream_handler_(descriptor_format, contents_format) {}

LocalClipboard::~LocalClipboard() {
  win::boundary([&] { static_cast<void>(win::stop_in_order({stopping()})); });
}

void LocalClipboard::Start() {
  host_thread_.check();
  reading_thread_.start(&reading_apartment_);
  with_.listener->start([this] { handle_clipboard_update(); });
  stream_handler_.start();
}

void LocalClipboard::Stop() { static_cast<void>(win::stop_in_order({stop_steps()})); }

win::StopSteps LocalClipboard::stop_steps() {
  host_thread_.check();
  return stopping();
}

// File transfer ends before the listener does: OLE releases the applications' proxies along with the
// listener's apartment, and their close requests would wait for a session that is being shut down.
// In the destructor nothing owns this any more, and the threads are joined there and then. Until the
// callbacks, and a copy of the session's that is still being placed, have drained, the steps may be taken
// again.
win::StopSteps LocalClipboard::stopping() {
  if (stopped_) return {};
  TRACE(Clipboard, JMV_STARTEND, this);
  return {
      .cut_off =
          [this] {
            offer_.stop();
            rendering_->stop();
            stream_handler_.disconnect();
            reading_thread_.stop();
            callbacks_.shut();
          },
      .drain = [this](basics::Deadline by) { return callbacks_.empty_by(by) && offer_.drained_by(by); },
      .withdraw =
          [this] {
            stopped_ = true;
            static_cast<void>(with_.listener->invoke([this] { withdraw_own_content(); }));
          },
      .join =
          [this] {
            with_.listener->stop();
            stream_handler_.stop();
            reading_thread_.join();
          },
      .owner = weak_from_this().lock(),
  };
}

std::error_code LocalClipboard::place(ContentPtr content) {
  if (!content || content->source.expired() || is_source_of(content))
    return make_error_code(std::errc::invalid_argument);
  if (content->formats.empty() && contains(win::available_formats(*with_.windows), marks_.plain)) return {};
  return replace_offer([this, content] { return promise(content); });
}

std::error_code LocalClipboard::clear() {
  return replace_offer([this] { return empty_clipboard(win::kEmptyingPatience); });
}

std::error_code LocalClipboard::replace_offer(std::function<HRESULT()> replacement) {
  const win::ClipboardOffer::Replaced replaced = offer_.replace(std::move(replacement));
  if (replaced.run == win::PatientRun::Ran) return win::system_code(replaced.result);
  return make_error_code(replaced.run == win::PatientRun::GivenUp ? std::errc::timed_out
                                                                  : std::errc::state_not_recoverable);
}

// The content is ours only once it is on the clipboard.
HRESULT LocalClipboard::promise(const ContentPtr& content) {
  listener_thread_.check();
  const auto object = win::make_com<DataObject>(rendering_, content->formats, config_, &stream_handler_,
                                                marks_.of_this_process);
  offer_.hold(object);
  const HRESULT result = set_clipboard(object.Get(), win::kPlacingPatience);
  if (result != S_OK) return result;

  const basics::MutexLock lock(mutex_);
  content_ = content;
  rendering_->set_content(content);
  return result;
}

HRESULT LocalClipboard::empty_clipboard(std::chrono::milliseconds timeout) {
  listener_thread_.check();
  return set_clipboard(nullptr, timeout);
}

// A change that is reported meanwhile is looked at again afterwards, when it can be told from ours. In the
// viewer chain ours is announced before it is known.
HRESULT LocalClipboard::set_clipboard(IDataObject* object, std::chrono::milliseconds timeout) {
  listener_thread_.check();
  own_changes_.set_apartment();
  const HRESULT result = own_changes_.set([&] { return with_.ole->OleSetClipboard(object, timeout); });
  if (std::exchange(changed_while_setting_, false)) handle_clipboard_update();
  return result;
}

// Ours is what this thread put there. The process's other copies are the host's own, or those of a
// session that began while this thread was stuck.
void LocalClipboard::withdraw_own_content() {
  listener_thread_.check();
  offer_.take_back([this] {
    return !own_changes_.owned_by_us() || empty_clipboard(std::chrono::milliseconds::zero()) == S_OK;
  });
}

// Our own changes are sorted out without the guard: each one follows a message from the host, whose
// next message would otherwise be turned away.
void LocalClipboard::handle_clipboard_update() {
  listener_thread_.check();
  if (own_changes_.setting()) {
    changed_while_setting_ = true;
    return;
  }
  if (own_changes_.made_by_us()) return;
  // Anybody may send the notifications, and each would take the guard from the session's messages. Only
  // a clipboard that has changed since it was read is worth it.
  if (read_already()) return;
  // The guard is left again at once, or the second step could find it busy.
  if (!ClipboardReentrancyGuard(__func__)) return look_again_later();
  // The second step reads the clipboard as it is when it runs, so one queued is enough.
  if (reading_queued_.exchange(true)) return;
  reading_thread_.post_async([this] { forward_handle_clipboard_update(); });
}

// Another step holds the guard: a paste that waits on this thread, or the host's thread while it places.
// The change may be the last one there is, so it is looked at again when that is over, after a pause
// that keeps this thread from spinning meanwhile.
void LocalClipboard::look_again_later() {
  listener_thread_.check();
  if (std::exchange(looking_again_, true)) return;
  with_.listener->post_async([this] {
    Sleep(1);
    looking_again_ = false;
    handle_clipboard_update();
  });
}

// The guard may have been taken since the first step let the change through.
void LocalClipboard::forward_handle_clipboard_update() {
  reading_thread_.affinity().check();
  reading_queued_ = false;
  if (read_already()) return;
  const ClipboardReentrancyGuard guard(__func__);
  if (!guard) return read_again_later();

  // A place or a clear may have overtaken this step.
  const ContentPtr previous = content();
  const DWORD sequence = with_.windows->GetClipboardSequenceNumber();
  const DWORD owner = owner_process();
  FormatList formats = win::available_formats(*with_.windows);
  TRACE(Clipboard, JMV_INFO, "owner=", owner, " formats=", formats);
  // Our mark on somebody else's copy makes it no more ours than any other mark does.
  if (own_changes_.setting()) return read_again_later();
  if (own_changes_.made_by_us()) return;

  const bool empty = formats.empty();
  const bool passed_on = !empty && !is_ignored(owner) && !marks_.carried_by(formats);
  const ContentPtr found = passed_on ? own_content(std::move(formats)) : nullptr;
  {
    const basics::MutexLock lock(mutex_);
    // Anybody may send the notifications, but a clipboard that has not changed since it was last read is
    // not reported again: each offer fails what the session was reading for the one before.
    if (content_ != previous || content_sequence_ == sequence) return;
    content_ = found;
    content_sequence_ = sequence;
    rendering_->set_content(nullptr);
  }
  offer_.let_go();
  const basics::Gate::Pass pass(callbacks_);
  if (!pass) return;
  if (found && on_changed_) on_changed_(*this, found);
  if (empty && on_cleared_) on_cleared_(*this);
}

// Once the step that is at work now is over, the change is looked at from the start.
void LocalClipboard::read_again_later() {
  reading_thread_.affinity().check();
  static_cast<void>(with_.listener->post_async([this] { look_again_later(); }));
}

// An application that hangs while it renders holds up the reading thread until it wakes. Each fetch is
// answered in time all the same, and while a read is stuck, those that come fail at once.
void LocalClipboard::fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) {
  TRACE(Clipboard, JMV_INFO, "format=", format);
  if (!on_data) return;
  auto answer = std::make_shared<FetchAnswer>(OpenFetch{format, std::move(on_data), std::move(on_error)});
  // An answer that cannot be queued fails by itself, so the caller must not get an exception as well.
  win::boundary([&] {
    if (reading_is_stuck()) return answer->fail(make_error_code(std::errc::timed_out));
    static_cast<void>(win::start_library_thread(
        [held = std::weak_ptr(answer), answered = answer->when_answered(), patience = read_patience_] {
          if (answered->wait(patience)) return;
          if (const std::shared_ptr<FetchAnswer> late = held.lock()) {
            TRACE(Clipboard, JMV_FAILURE, "format ", late->format(), " was not read in time");
            late->time_out();
          }
        }));
    reading_thread_.post_async([this, answer = std::move(answer)] {
      if (!answer->begin_reading()) return;
      set_being_read(answer);
      const basics::ScopeExit done([&] { set_being_read(nullptr); });
      const std::error_code error =
          win::boundary(make_error_code(std::errc::bad_address), [&] { return read_format(*answer); });
      if (error) answer->fail(error);
    });
  });
}

void LocalClipboard::set_being_read(std::shared_ptr<FetchAnswer> answer) {
  reading_thread_.affinity().check();
  const basics::MutexLock lock(reading_mutex_);
  being_read_ = std::move(answer);
}

bool LocalClipboard::reading_is_stuck() const {
  const basics::MutexLock lock(reading_mutex_);
  return being_read_ && being_read_->overdue();
}

// Only what was offered is read: a copy that was kept back must not be sent for the offer before it.
std::error_code LocalClipboard::read_format(FetchAnswer& answer) {
  reading_thread_.affinity().check();
  const auto gone = [] { return make_error_code(std::errc::no_message); };
  const std::optional<SendableClipboard> look = look_at_offer();
  if (!look || !look->still_sendable()) return gone();
  win::ComPtr<IDataObject> object;
  const HRESULT result = with_.ole->OleGetClipboard(object, OleApi::kTimeout);
  if (FAILED(result)) return win::system_code(result);
  const auto decoder = with_.codecs->createDecoder(answer.format());
  if (!object || !decoder) return win::system_code(E_FAIL);
  return decoder->decode(object.Get(), [&](basics::ByteView data) {
    look->still_sendable() ? answer.deliver(data) : answer.fail(gone());
  });
}

// Nothing once the content is no longer the desktop's.
std::optional<SendableClipboard> LocalClipboard::look_at_offer() const {
  reading_thread_.affinity().check();
  basics::MutexLock lock(mutex_);
  if (!is_source_of(content_)) return std::nullopt;
  const std::optional<DWORD> sequence = content_sequence_;
  lock.unlock();
  return SendableClipboard(marks_, sequence, *with_.windows, &own_changes_);
}

bool LocalClipboard::read_already() const {
  const basics::MutexLock lock(mutex_);
  return content_sequence_ == with_.windows->GetClipboardSequenceNumber();
}

ContentPtr LocalClipboard::content() const {
  const basics::MutexLock lock(mutex_);
  return content_;
}

void LocalClipboard::note_content_source(const ContentPtr& content) {
  if (!content) return;
  stream_handler_.note_content(
      content->has_format(stream_handler_.descriptor_format) || content->has_format(CF_HDROP),
      content->source_type() == ClipboardType::CrossSession);
}

// An id alone may have passed from the ignored process to another since.
bool LocalClipboard::is_ignored(DWORD owner) const {
  const win::ProcessLife ignored = ignored_owner_.get();
  return owner == ignored.id && win::process_now(owner) == ignored;
}

DWORD LocalClipboard::owner_process() const {
  reading_thread_.affinity().check();
  DWORD process_id = 0;
  if (const HWND owner = with_.windows->GetClipboardOwner()) GetWindowThreadProcessId(owner, &process_id);
  return process_id;
}

}  // namespace clip
