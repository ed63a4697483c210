#include "win/message_thread.h"

#include "testing.h"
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

TEST(MessageThread, TaskLeftInTheQueueIsDropped) {
  MessageThread thread;
  thread.start(nullptr);
  std::future<bool> left;
  ASSERT_TRUE(thread.invoke([&] {
    left = thread.post([] {});
    thread.stop();
  }));
  EXPECT_THROW(left.get(), std::future_error);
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
