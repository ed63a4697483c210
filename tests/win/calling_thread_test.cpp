#include "win/calling_thread.h"

#include "support/waiting.h"
#include "testing.h"
#include "win/handle.h"

namespace win {
namespace {

// The call is held up until it is released, as by somebody who waits for the thread that asked.
struct HeldCall {
  HeldCall() {
    thread.start([this] {
      calls.change([](int& made) { return ++made; });
      static_cast<void>(released.wait(INFINITE));
    });
  }
  ~HeldCall() { released.set(); }

  void await_calls(int count) const {
    calls.await("the calls", [&](int made) { return made >= count; });
  }

  const Event released{Event::Reset::Manual};
  standin::Watched<int> calls;
  CallingThread thread;
};

TEST(CallingThread, AnswersTheAsksOfACallUnderWayWithOneMore) {
  HeldCall held;
  held.thread.ask();
  held.await_calls(1);
  for (int ask = 0; ask < 3; ++ask) held.thread.ask();
  held.released.set();
  held.await_calls(2);
  EXPECT_TRUE(held.thread.stop_within(standin::kDeadline));
  EXPECT_EQ(held.calls.read([](int made) { return made; }), 2);
}

TEST(CallingThread, StopWaitsOnlySoLongForACallAndResumeAnswersWhatCameMeanwhile) {
  HeldCall held;
  held.thread.ask();
  held.await_calls(1);
  const std::chrono::milliseconds took =
      standin::time_of([&] { EXPECT_FALSE(held.thread.stop_within(200ms)); });
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);

  held.thread.ask();
  held.released.set();
  EXPECT_TRUE(held.thread.stop_within(standin::kDeadline));
  EXPECT_FALSE(held.calls.wait_for(100ms, [](int made) { return made > 1; })) << "a call while stopped";
  held.thread.resume();
  held.await_calls(2);
}

}  // namespace
}  // namespace win
