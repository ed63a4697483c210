#include "win/message_thread.h"

#include "win/boundary.h"
#include "win/handle.h"

namespace win {
namespace {

// The thread ends when its owner stops it, and each window on it when its owner destroys it; none of that
// is ever posted. Any process on the desktop may post these to a window of the thread, OLE's among them.
// The default handling closes a window on a system command, or on a keystroke such as Alt+F4 that makes
// one; the windows here are never shown, so no real one comes.
bool is_ending(UINT message) {
  const bool closing = message == WM_SYSCOMMAND || (message >= WM_SYSKEYDOWN && message <= WM_SYSDEADCHAR);
  return closing || message == WM_QUIT || message == WM_CLOSE || message == WM_DESTROY ||
         message == WM_NCDESTROY;
}

// OLE's own loops on the thread take posted messages too: the waits of its calls, and of a clipboard that
// another process holds open. So the thread's posted endings are made into WM_NULL wherever they are taken.
LRESULT CALLBACK drop_posted_ending(int code, WPARAM removal, LPARAM message) noexcept {
  auto* const posted = reinterpret_cast<MSG*>(message);
  if (code == HC_ACTION && posted && is_ending(posted->message)) {
    if (removal == PM_REMOVE)
      TRACE(Clipboard, JMV_WARNING, "ignored a posted message=", trace::Hex(posted->message));
    posted->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, removal, message);
}

using Hook = Owned<HHOOK, ClosedBy<UnhookWindowsHookEx>>;

}  // namespace

bool OleInitializer::initialize() {
  const HRESULT result = apartment_.emplace().result();
  if (result != S_OK) TRACE(Clipboard, JMV_ERROR, "OleInitialize hr=", trace::Hex(result));
  return result == S_OK;
}

MessageThread::~MessageThread() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

bool MessageThread::start(IMessageThreadInitializer* initializer) {
  if (started_ || stopping_) return false;

  std::promise<void> ready;
  const std::future<void> readiness = ready.get_future();
  thread_ = std::thread([this, initializer, ready = std::move(ready)]() mutable { run(initializer, ready); });
  if (readiness.wait_for(start_timeout_) == std::future_status::ready) {
    started_ = true;
  } else {
    TRACE(Clipboard, JMV_ERROR, "the thread did not get ready in time");
    stopping_ = true;
    wake();
  }
  return started_;
}

void MessageThread::stop() {
  if (started_ && !stopping_.exchange(true)) wake();
}

void MessageThread::join() {
  if (!thread_.joinable()) return;
  if (is_current_thread()) throw std::system_error(make_error_code(std::errc::resource_deadlock_would_occur));
  thread_.join();
}

std::future<bool> MessageThread::post(Task task) {
  QueuedTask queued{std::move(task), {}};
  std::future<bool> outcome = queued.outcome.get_future();

  std::unique_lock lock(mutex_);
  if (started_ && !stopping_) {
    tasks_.push_back(std::move(queued));
    lock.unlock();
    wake();
  } else {
    lock.unlock();
    TRACE(Clipboard, JMV_WARNING, "refused, started=", started_.load(), " stopping=", stopping_.load());
    queued.outcome.set_value(false);
  }
  return outcome;
}

bool MessageThread::outcome_of(std::future<bool> posted) {
  try {
    return posted.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void MessageThread::run(IMessageThreadInitializer* initializer, std::promise<void>& ready) noexcept {
  // A thread has no message queue until it first looks into it.
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const Hook endings(SetWindowsHookExW(WH_GETMESSAGE, drop_posted_ending, nullptr, GetCurrentThreadId()));
  if (!endings) TRACE(Clipboard, JMV_ERROR, "posted endings reach OLE's loops, error=", GetLastError());
  thread_id_ = GetCurrentThreadId();
  worker_.rebind();

  if (initializer && !boundary(false, [&] { return initializer->initialize(); })) {
    TRACE(Clipboard, JMV_ERROR, "the thread runs without its set-up");
  }
  boundary([&] {
    ready.set_value();
    loop();
  });
  boundary([&] { refuse_further_tasks(); });
  if (initializer) boundary([&] { initializer->uninitialize(); });
  // Another thread may come to have the same number.
  worker_.forget();
  thread_id_ = 0;
}

// GetMessage will not do here. It dispatches sent messages without returning, and their handlers may
// run a loop of their own that swallows the wake message. So the queue itself is the last thing
// looked at before sleeping, in a call that dispatches nothing.
void MessageThread::loop() {
  while (!stopping_) {
    run_queued_tasks();
    if (stopping_) return;

    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Without the hook, this loop at least drops the endings.
      if (message.message == kWakeMessage || is_ending(message.message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else if (!stopping_ && !has_tasks()) {
      if (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
        return;
    }
  }
}

// A task may stop the thread, and those behind it in the batch are then dropped like those in the queue.
void MessageThread::run_queued_tasks() {
  std::deque<QueuedTask> batch;
  {
    std::scoped_lock lock(mutex_);
    batch.swap(tasks_);
  }
  for (; !batch.empty() && !stopping_; batch.pop_front()) {
    QueuedTask& queued = batch.front();
    const bool ran = queued.task && boundary(queued.task);
    queued.task = nullptr;
    queued.outcome.set_value(ran);
  }
}

bool MessageThread::has_tasks() {
  std::scoped_lock lock(mutex_);
  return !tasks_.empty();
}

void MessageThread::refuse_further_tasks() {
  std::deque<QueuedTask> dropped;
  std::scoped_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(tasks_);
}

void MessageThread::wake() const {
  if (const DWORD id = thread_id_) PostThreadMessageW(id, kWakeMessage, 0, 0);
}

}  // namespace win
