#include "clip/clipboard_listener.h"
#include "support/waiting.h"
#include "support/worker.h"
#include "testing.h"

namespace clip {
namespace {

// Another program's window in the viewer chain.
class Viewer {
 public:
  Viewer() {
    thread_.call([&] {
      window_.emplace(win::HiddenWindow::Description{L"Viewer"}, [&](HWND, UINT message, WPARAM wparam,
                                                                     LPARAM lparam) {
        draws += message == WM_DRAWCLIPBOARD;
        const bool passes = message == WM_DRAWCLIPBOARD || (message == WM_CHANGECBCHAIN && !swallows_probes);
        if (passes && next_) SendMessageW(next_, message, wparam, lparam);
        return std::optional<LRESULT>();
      });
      next_ = SetClipboardViewer(window_->get());
    });
  }
  ~Viewer() {
    thread_.call([&] { window_.reset(); });
  }
  HWND window() const { return window_->get(); }

  std::atomic<int> draws{0};
  std::atomic<bool> swallows_probes{false};

 private:
  HWND next_ = nullptr;
  std::optional<win::HiddenWindow> window_;
  standin::Worker thread_;
};

class ChainListener : public Test {
 protected:
  void start() {
    ASSERT_FALSE(listener.start([this] { ++changes; }));
    window = FindWindowW((L"KvLocalClip_" + std::to_wstring(GetCurrentProcessId()) + L"_0").c_str(), nullptr);
    tick();
    ASSERT_EQ(GetClipboardViewer(), window);
  }
  void tick() const { SendMessageW(window, WM_TIMER, 0, 0); }
  void change_clipboard() {
    const int before = changes;
    SendMessageW(GetClipboardViewer(), WM_DRAWCLIPBOARD, 0, 0);
    EXPECT_GT(changes, before);
  }

  std::atomic<int> changes{0};
  HWND window = nullptr;
  // The ticks are the test's.
  ClipboardListener listener{{.chain_test_interval_ms = 600'000, .use_viewer_chain = true}};
};

TEST_F(ChainListener, PassesChangesOnAndLeavesTheChainWhole) {
  Viewer earlier;
  start();
  EXPECT_EQ(listener.start([] {}), std::errc::operation_not_supported);
  SendMessageW(window, WM_CLOSE, 0, 0);
  const int draws = earlier.draws;
  change_clipboard();
  EXPECT_GT(earlier.draws, draws);

  listener.stop();
  EXPECT_EQ(GetClipboardViewer(), earlier.window());
  EXPECT_FALSE(listener.invoke([] {}));
}

TEST_F(ChainListener, JoinsAgainOnlyWhenItsProbeIsLostAndSurvivesTheRing) {
  start();
  Viewer later;
  const auto test_chain = [&] {
    tick();
    // Posted messages keep their order, so this comes after the probe.
    const int draws = later.draws;
    PostMessageW(later.window(), WM_DRAWCLIPBOARD, 0, 0);
    standin::eventually("the probe to pass", [&] { return later.draws > draws; });
    tick();
  };
  test_chain();
  EXPECT_EQ(GetClipboardViewer(), later.window());

  later.swallows_probes = true;
  test_chain();
  EXPECT_EQ(GetClipboardViewer(), window);
  change_clipboard();
}

}  // namespace
}  // namespace clip
