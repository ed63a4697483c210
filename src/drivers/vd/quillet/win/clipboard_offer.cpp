#include "win/clipboard_offer.h"

#include "trace/trace.h"
#include "win/clipboard.h"
#include "win/library_thread.h"

namespace win {
namespace {

// What run_patiently posts to.
struct Apartment {
  const ClipboardOffer::Post& post_to;
  [[nodiscard]] std::future<bool> post(MessageThread::Task task) const { return post_to(std::move(task)); }
};

}  // namespace

ClipboardOffer::Replaced ClipboardOffer::replace(std::function<HRESULT()> replacement) {
  const std::uint64_t end = end_and_count();
  const auto result = std::make_shared<std::optional<HRESULT>>();
  Apartment apartment{post_};
  const PatientRun run = run_patiently(
      apartment,
      [this, end, result, replacement = std::move(replacement)] {
        const basics::Gate::Pass pass(replacing_);
        if (!pass) return;
        running_ = end;
        if (policy_.begin_replacing) policy_.begin_replacing();
        *result = replacement();
      },
      kHostPatience);
  if (run == PatientRun::Ran && *result) return {run, **result};
  TRACE(Clipboard, JMV_FAILURE, "the copy was not placed, given up=", run == PatientRun::GivenUp);
  return {run == PatientRun::GivenUp ? run : PatientRun::Refused};
}

void ClipboardOffer::end() { static_cast<void>(end_and_count()); }

std::uint64_t ClipboardOffer::end_and_count() {
  ComPtr<ReadOnlyDataObject> ended;
  ComPtr<ReadOnlyDataObject> displaced;
  std::uint64_t count = 0;
  {
    std::scoped_lock lock(mutex_);
    ended = std::move(held_);
    displaced = std::move(displaced_);
    count = ++ends_;
  }
  if (ended) ended->withdraw();
  if (displaced) displaced->withdraw();
  if (policy_.end_pastes) policy_.end_pastes();
  return count;
}

void ClipboardOffer::hold(ComPtr<ReadOnlyDataObject> object) {
  apartment_.check();
  const ComPtr<ReadOnlyDataObject> offered = object;
  bool overtaken = false;
  {
    std::scoped_lock lock(mutex_);
    overtaken = running_ != ends_;
    // The one held before is released outside the lock.
    held_.Swap(object);
  }
  if (overtaken && offered) offered->withdraw();
}

void ClipboardOffer::let_go() {
  std::scoped_lock lock(mutex_);
  // Each offer ends before the next is held, and the end takes what was displaced before.
  if (held_) displaced_ = std::move(held_);
}

void ClipboardOffer::take_back(const std::function<bool()>& empty_if_ours) {
  apartment_.check();
  end();
  withdraw_from_clipboard(empty_if_ours);
}

}  // namespace win
