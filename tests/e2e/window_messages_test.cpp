#include "e2e/session.h"
#include "support/viewer.h"

namespace standin {
namespace {

// Posts notifications to a window as fast as they go, but keeps no more of them waiting in its queue than
// Windows lets a thread's queue hold. Wine has no such bound, and a backlog of a million would take the
// window longer to work through than any test waits.
class Flood {
 public:
  explicit Flood(HWND window)
      : hook_(SetWindowsHookExW(WH_GETMESSAGE, counted, nullptr, GetWindowThreadProcessId(window, nullptr))),
        thread_([this, window](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            if (posted_ - taken.load() < kMostWaiting && PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0))
              ++posted_;
            else
              Sleep(0);
          }
        }) {
    require(hook_, "no hook on the window's thread");
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() {
    thread_.request_stop();
    thread_.join();
    UnhookWindowsHookEx(hook_);
  }

 private:
  static constexpr long kMostWaiting = 10'000;
  static inline std::atomic<long> taken{0};

  static LRESULT CALLBACK counted(int code, WPARAM removed, LPARAM message) {
    if (code == HC_ACTION && removed == PM_REMOVE &&
        reinterpret_cast<MSG*>(message)->message == WM_CLIPBOARDUPDATE)
      ++taken;
    return CallNextHookEx(nullptr, code, removed, message);
  }

  const HHOOK hook_;
  long posted_ = taken.load();
  std::jthread thread_;
};

// Any process may post the notifications, and those of a clipboard that has not changed since the driver
// looked at it hold up nothing: the session's copies and requests get through all the while.
TEST_P(EitherDriver, FloodOfNotificationsLetsCopiesAndRequestsThrough) {
  connect();
  application.copy_plain({{CF_TEXT, text("the desktop's")}});
  host.settle();
  {
    const Flood flood(host.clipboard_window());
    // Nothing is ever idle in a flood, so nobody waits for that.
    for (int round = 0; round < 10; ++round) {
      remote.send(packet::render(CF_TEXT));
      EXPECT_EQ(remote.await_reply(CF_TEXT), text("the desktop's")) << round;
    }
    remote.copy_now({{CF_UNICODETEXT, text(L"the session's")}});
    EXPECT_EQ(application.paste(CF_UNICODETEXT), text(L"the session's"));
  }
  expect_both_directions_to_work();
}

// A window of one of the driver's own classes.
bool drivers_own(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  std::array<wchar_t, 64> name{};
  GetClassNameW(window, name.data(), static_cast<int>(name.size()));
  const std::wstring_view found = name.data();
  return process_id == GetCurrentProcessId() &&
         (found == L"ZuVoro" || found == L"ClipDataObject" || found.starts_with(L"KvLocalClip_"));
}

// The driver's windows, and OLE's on the same threads.
std::vector<HWND> windows_of_the_driver() {
  const auto each_window = [](const std::function<void(HWND)>& visit) {
    for (const HWND parent : {HWND{nullptr}, HWND_MESSAGE}) {
      for (HWND window = nullptr; (window = FindWindowExW(parent, window, nullptr, nullptr));) visit(window);
    }
  };
  std::set<DWORD> threads;
  each_window([&](HWND window) {
    if (drivers_own(window)) threads.insert(GetWindowThreadProcessId(window, nullptr));
  });
  std::vector<HWND> windows;
  each_window([&](HWND window) {
    if (threads.contains(GetWindowThreadProcessId(window, nullptr))) windows.push_back(window);
  });
  return windows;
}

// Any process may post the messages by which a window or its thread would end, or send them to the driver's
// own windows: the endings themselves, and a system command to close or the keystroke of one, which the
// default handling turns into an ending. Only the driver ends its own, so each of its windows stays, and
// copies and pastes go on both ways. OLE's window on the same thread is not the driver's to answer for when
// the messages are sent.
TEST_P(EitherDriver, MessagesOfEndingFromAnybodyEndNoWindowOrThreadOfTheDriver) {
  struct Ending {
    UINT message;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
  };
  constexpr LPARAM kAltHeld = 1 << 29;
  connect();
  expect_both_directions_to_work();
  const std::vector<HWND> windows = windows_of_the_driver();
  ASSERT_THAT(windows, Contains(host.clipboard_window()));
  for (const bool sent : {false, true}) {
    for (const auto& [message, wparam, lparam] :
         std::initializer_list<Ending>{{WM_CLOSE},
                                       {WM_DESTROY},
                                       {WM_NCDESTROY},
                                       {WM_QUIT},
                                       {WM_SYSCOMMAND, SC_CLOSE},
                                       {WM_SYSKEYDOWN, VK_F4, kAltHeld}}) {
      SCOPED_TRACE(testing::Message() << "message " << message << ", sent " << sent);
      for (const HWND window : windows) {
        if (!sent) PostMessageW(window, message, wparam, lparam);
        if (sent && drivers_own(window)) {
          EXPECT_TRUE(SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, nullptr));
        }
      }
      host.settle();
      for (const HWND window : windows) EXPECT_TRUE(IsWindow(window)) << window;
      remote.copy({{CF_TEXT, text("after the messages")}});
      EXPECT_EQ(application.paste(CF_TEXT), text("after the messages"));
      application.copy({{CF_TEXT, text("heard after them")}});
      EXPECT_EQ(remote.paste(CF_TEXT), text("heard after them"));
    }
  }
}

// The same messages, posted while the driver waits for another process to let go of the clipboard, meet OLE's
// own loop of that wait, which would let them close OLE's window for calls from other processes: the files of
// a later copy of the session's could then not be pasted. OLE makes that window once calls come, as in a
// first round of copies, and the messages are posted all through the wait.
TEST_P(EitherDriver, EndingsPostedWhileTheDriverWaitsForTheClipboardEndNothing) {
  connect();
  expect_both_directions_to_work();
  const std::vector<HWND> windows = windows_of_the_driver();
  Application holder;
  host.settle();
  holder.hold_clipboard_for(1000ms);
  std::atomic<bool> placed{false};
  std::jthread poster([&] {
    for (; !placed; Sleep(10)) {
      for (const HWND window : windows) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
    }
  });
  EXPECT_GT(time_of([&] { remote.copy_now({{CF_TEXT, text("placed once let go")}}); }), 300ms);
  placed = true;
  poster.join();
  host.settle();
  for (const HWND window : windows) EXPECT_TRUE(IsWindow(window)) << window;
  EXPECT_EQ(application.paste(CF_TEXT), text("placed once let go"));
  files.offer({{L"a", {1, 2}}});
  remote.copy({{kHostDescriptor, {}}, {kHostContents, {}}});
  EXPECT_EQ(application.paste_files(), (Tree{{L"a", {1, 2}}}));
}

// A viewer that joins ahead of ours and passes on the test of the chain, but never a change, is a common bug.
// The watch's next tick sees the clipboard's number move all the same, and the driver joins ahead of it.
TEST_P(EitherDriver, ViewerThatSwallowsChangesLosesNoCopy) {
  options.host.profile[kViewerChainSetting] = "1";
  connect();
  const Viewer swallower(Viewer::Fault::SwallowsChanges);
  remote.expect_offer_after([&] {
    without_offer([&] { application.copy_plain({{CF_TEXT, text("behind it")}}); });
    host.hurry_clipboard_watch();
  });
  EXPECT_EQ(remote.paste(CF_TEXT), text("behind it"));
  application.copy_plain({{CF_TEXT, text("once ahead of it")}});
  EXPECT_EQ(remote.paste(CF_TEXT), text("once ahead of it"));
}

// The driver joins the chain again ahead of a viewer that swallows changes. The viewers that were behind
// the driver are not cut off by that: once the faulty one has gone, they hear of changes again.
TEST_P(EitherDriver, ViewerBehindTheDriverStaysInTheChainWhenTheDriverJoinsAgain) {
  options.host.profile[kViewerChainSetting] = "1";
  const Viewer behind;
  connect();
  {
    const Viewer swallower(Viewer::Fault::SwallowsChanges);
    remote.expect_offer_after([&] {
      without_offer([&] { application.copy_plain({{CF_TEXT, text("behind it")}}); });
      host.hurry_clipboard_watch();
    });
  }
  const int heard = behind.changes();
  application.copy_plain({{CF_TEXT, text("once it has gone")}});
  EXPECT_GT(behind.changes(), heard);
  EXPECT_EQ(remote.paste(CF_TEXT), text("once it has gone"));
}

// A viewer after ours that hangs holds up the driver's window for a moment at each change, and no longer.
TEST_P(EitherDriver, HungViewerHoldsUpNeitherCopyNorPaste) {
  Viewer hung(Viewer::Fault::Hangs);
  options.host.profile[kViewerChainSetting] = "1";
  EXPECT_LT(time_of([&] {
              connect();
              expect_both_directions_to_work();
            }),
            8s);
  EXPECT_GT(hung.changes(), 0);
  hung.let_go();
}

// Any process may send WM_RENDERFORMAT to the window. The window asks the session only for a format that a
// paste waits for and has not asked for yet, and the paste takes only an answer of its own format.
TEST_F(LegacyDriver, RenderFormatFromAnybodyAsksForNothingAndWakesNobody) {
  connect();
  remote.copy({{CF_TEXT, text("asked for")}, {CF_UNICODETEXT, text(L"never asked for")}});
  auto pasted = begin_paste(CF_TEXT);
  remote.answer_renders(false);
  // Neither waits for the host's thread, which the paste leaves alone meanwhile.
  const auto send = [&](Format format) { SendMessageW(host.clipboard_window(), WM_RENDERFORMAT, format, 0); };
  const auto polled = [&] { host.thread().call([] {}); };
  for (const Format format : std::initializer_list<Format>{CF_UNICODETEXT, CF_TEXT, CF_SYLK}) send(format);
  polled();
  EXPECT_THAT(remote.render_requests(), ElementsAre(CF_TEXT));

  remote.send(packet::render_reply(CF_UNICODETEXT, text(L"never asked for")));
  const Bytes reply = packet::render_reply(CF_TEXT, text("asked for"));
  host.deliver(ByteSpan(reply).first(12));
  send(CF_TEXT);
  polled();
  host.deliver(ByteSpan(reply).subspan(12));
  EXPECT_EQ(pasted.get(), text("asked for"));
  EXPECT_THAT(remote.render_requests(), ElementsAre(CF_TEXT));
}

}  // namespace
}  // namespace standin
