#include "e2e/session.h"
#include "support/viewer.h"

namespace standin {
namespace {

// Any process may post the notifications, and those of a clipboard that has not changed since the driver
// looked at it hold up nothing: the session's copies and requests get through all the while.
TEST_P(EitherDriver, FloodOfNotificationsLetsCopiesAndRequestsThrough) {
  connect();
  application.copy_plain({{CF_TEXT, text("the desktop's")}});
  host.settle();
  {
    const std::jthread flood([window = host.clipboard_window()](const std::stop_token& stop) {
      while (!stop.stop_requested()) PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
    });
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
