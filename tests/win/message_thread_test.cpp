#include "win/message_thread.h"

#include "testing.h"
#include "win/handle.h"
#include "win/hidden_window.h"

namespace win {
namespace {

struct Initializer : IMessageThreadInitializer {
  std::function<void()> set_up = [] {};
  std::function<void()> tear_down = [] {};
  bool initialize() override { return set_up(), true; }
  void uninitialize() override { tear_down(); }
};

TEST(MessageThread, RunsTasksInOrderOnlyBetweenStartAndStop) {
  MessageThread thread;
  std::string order;
  EXPECT_FALSE(thread.invoke([&] { order += "early"; }));
  ASSERT_TRUE(thread.start(nullptr));
  EXPECT_FALSE(thread.start(nullptr));

  EXPECT_TRUE(thread.invoke([&] {
    thread.post_async([&] { order += 'b'; });
    order += 'a';
  }));
  EXPECT_FALSE(thread.invoke([] { throw 1; }));
  EXPECT_FALSE(thread.invoke(nullptr));
  EXPECT_TRUE(thread.invoke([&] { order += thread.is_current_thread() ? 'c' : '?'; }));
  thread.stop();
  EXPECT_FALSE(thread.invoke([&] { order += "late"; }));
  EXPECT_EQ(order, "abc");
}

// Whether a task waits in the queue or in the batch that the thread has already taken out of it.
TEST(MessageThread, StopDropsEveryTaskThatHasNotBegun) {
  MessageThread thread;
  ASSERT_TRUE(thread.start(nullptr));
  const Event holding(Event::Reset::Manual);
  const Event go_on(Event::Reset::Manual);
  std::string ran;
  thread.post_async([&] {
    holding.set();
    static_cast<void>(go_on.wait(INFINITE));
  });
  ASSERT_TRUE(holding.wait(30'000));
  // These two are taken out together, once the first task lets the thread go on.
  std::future<bool> queued;
  std::future<bool> stopping = thread.post([&] {
    queued = thread.post([&] { ran += "queued;"; });
    thread.stop();
  });
  std::future<bool> behind = thread.post([&] { ran += "behind;"; });
  go_on.set();
  thread.join();

  EXPECT_TRUE(stopping.get());
  EXPECT_THROW(behind.get(), std::future_error);
  EXPECT_THROW(queued.get(), std::future_error);
  EXPECT_EQ(ran, "");
}

TEST(MessageThread, StartGivesUpOnASlowInitializer) {
  const Event go_on(Event::Reset::Manual);
  Initializer slow;
  slow.set_up = [&] { static_cast<void>(go_on.wait(INFINITE)); };
  MessageThread thread(20ms);
  EXPECT_FALSE(thread.start(&slow));
  go_on.set();
  EXPECT_FALSE(thread.invoke([] {}));
}

TEST(MessageThread, NestedLoopThatSwallowsTheWakeUpStrandsNoTask) {
  std::optional<HiddenWindow> window;
  Initializer initializer;
  MessageThread thread;
  std::future<bool> ran;
  initializer.tear_down = [&] { window.reset(); };
  initializer.set_up = [&] {
    window.emplace(HiddenWindow::Description{L"Nested"},
                   [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                     if (message != WM_APP) return std::nullopt;
                     ran = thread.post([] {});
                     for (MSG swallowed; PeekMessageW(&swallowed, nullptr, 0, 0, PM_REMOVE);) {
                     }
                     return 0;
                   });
  };
  thread.start(&initializer);
  SendMessageW(window->get(), WM_APP, 0, 0);
  EXPECT_EQ(ran.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace win
