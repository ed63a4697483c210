#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>

#include "basics/gate.h"
#include "basics/thread_affinity.h"
#include "win/message_thread.h"
#include "win/read_only_data_object.h"

namespace win {

// The other side's copy that one of our apartments offers on the desktop's clipboard, from the moment it
// replaces the one before to its end. Both drivers place the session's copies so. The threads that hand
// copies over replace and end the offer; the apartment's thread places it, and takes it back as it ends.
//
// The other side answers every request from what its clipboard holds now. So an offer is over as soon as a
// newer copy is known, before anything replaces it and whether or not that copy is ever placed: its data
// object fails every later request, and the driver's policy fails the paste that waits for it.
class ClipboardOffer {
 public:
  // What the two drivers do differently.
  struct Policy {
    // On the thread that ends the offer: a paste that waits for it fails at once, and so does every later
    // one until the next replacement begins.
    std::function<void()> end_pastes = nullptr;
    // On the apartment's thread, as a replacement begins.
    std::function<void()> begin_replacing = nullptr;
  };

  // Ran, with the replacement's result; the caller gave up waiting for it; or it did not run.
  struct Replaced {
    PatientRun run = PatientRun::Refused;
    HRESULT result = E_FAIL;
  };

  using Post = std::function<std::future<bool>(MessageThread::Task)>;

  // Replacements reach the apartment through the post.
  ClipboardOffer(Post post, Policy policy) : post_(std::move(post)), policy_(std::move(policy)) {}

  // Ends the offer, and has the apartment run the replacement. It is waited for as long as the host is
  // patient, as the apartment may be in the middle of a paste that needs the host's thread to go on. One
  // that was given up, or that comes to run after stop, does nothing: by then it could only undo what
  // happened since.
  [[nodiscard]] Replaced replace(std::function<HRESULT()> replacement);
  // For a copy that is not placed at all: what was offered before is over all the same.
  void end();

  // On the apartment's thread, by a replacement, before it sets the object: from then on the object is the
  // offer. One whose replacement has been overtaken meanwhile is over at once.
  void hold(ComPtr<ReadOnlyDataObject> object);
  // Somebody else's copy is on the clipboard. Ours is still the other side's, whose files a paste that has
  // begun may go on to open, until the offer ends.
  void let_go();

  // From then on replacements do nothing; one that runs is let be.
  void stop() { replacing_.shut(); }
  // Of a stopped offer: false when a replacement still runs at the deadline. It may yet put its copy on the
  // clipboard, so the apartment is not to take the offer back or end before it has.
  [[nodiscard]] bool drained_by(basics::Deadline deadline) { return replacing_.empty_by(deadline); }
  // Also waits for a replacement that runs, that long at most. False when it still runs, and then the
  // offer goes on as before.
  [[nodiscard]] bool stop_within(std::chrono::milliseconds patience) {
    return replacing_.shut_within(patience);
  }
  // On the apartment's thread, before it ends. The offer ends, and the attempt, which empties the
  // clipboard if it holds our content and says whether it does no longer, is repeated for a while.
  void take_back(const std::function<bool()>& empty_if_ours);

 private:
  // Counts this end and returns its number.
  std::uint64_t end_and_count();

  const basics::ThreadAffinity apartment_{basics::ThreadAffinity::Bind::ToFirstCheck};
  const Post post_;
  const Policy policy_;
  basics::Gate replacing_;

  std::mutex mutex_;
  ComPtr<ReadOnlyDataObject> held_;
  // The last one that let go of the clipboard before the offer ended.
  ComPtr<ReadOnlyDataObject> displaced_;
  std::uint64_t ends_ = 0;
  // The number of the end that made way for the replacement that runs now; the apartment's own.
  std::uint64_t running_ = 0;
};

}  // namespace win
