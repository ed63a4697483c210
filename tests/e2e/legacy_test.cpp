#include "agent/agent.h"
#include "e2e/session.h"
#include "support/process.h"

namespace standin {
namespace {

TEST_F(LegacyDriver, NeedsTheDirectWrite) {
  host.options = options.host;
  host.options.direct_write = false;
  host.load();
  EXPECT_EQ(host.open(), Host::kNoDirectWrite);
}

TEST_F(LegacyDriver, OpenThatFailsLateUndoesWhatItStarted) {
  host.options = options.host;
  host.load();
  redirect_import(
      host.driver(), "CreateEventW", +[](SECURITY_ATTRIBUTES* security, BOOL manual, BOOL set, LPCWSTR name) {
        return name ? nullptr : CreateEventW(security, manual, set, name);
      });
  EXPECT_EQ(host.open(), Host::kOpenFailed);
  EXPECT_EQ(host.clipboard_window(), nullptr);
  // The library stays mapped, and with it the failing call.
  redirect_import(host.driver(), "CreateEventW", CreateEventW);
  host.unload();
  connect();
  expect_both_directions_to_work();
}

TEST_F(LegacyDriver, ClosesStraightAfterOpening) {
  host.options = options.host;
  host.load();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(host.open(), 0);
    ASSERT_EQ(host.close(), 0);
  }
  EXPECT_EQ(FindWindowW(L"ClipDataObject", nullptr), nullptr);
}

TEST_F(LegacyDriver, WritesAtMost4996BytesAndNeverAcrossAMebibyte) {
  connect();
  application.copy_plain({{registered(kCustomName), noise((1 << 20) + 10'000 - 10)}});
  host.settle();
  remote.take_write_sizes();
  ASSERT_EQ(remote.paste(kHostCustom).result, S_OK);
  std::vector<std::size_t> expected(209, 4996);
  expected.insert(expected.end(), {4412, 4996, 4996, 8});
  EXPECT_EQ(remote.take_write_sizes(), expected);
}

TEST_F(LegacyDriver, RequestForItsOwnContentFailsWithoutAskingBack) {
  connect();
  remote.copy({{CF_TEXT, text("the host's")}});
  EXPECT_EQ(application.paste_plain(CF_TEXT), text("the host's"));
  EXPECT_EQ(remote.paste(CF_TEXT).data, packet::failure(packet::kRenderReply, false));
  EXPECT_THAT(remote.render_requests(), SizeIs(1));
}

TEST_F(LegacyDriver, NewRemoteCopyEndsAWaitingPaste) {
  connect();
  remote.copy({{CF_TEXT, text("old")}});
  auto pasted = begin_paste(CF_TEXT);
  EXPECT_LT(time_of([&] { host.deliver(packet::place({CF_SYLK})); }), 4s);
  EXPECT_THAT(pasted.get(), Failed());
  EXPECT_THAT(application.formats(), Contains(CF_SYLK));
}

// The host may still answer a paste that a new copy ended, and that answer is the old copy's.
TEST_F(LegacyDriver, LateReplyIsNotPastedAsTheNextCopysData) {
  connect();
  remote.copy({{CF_TEXT, text("old")}});
  auto pasted = begin_paste(CF_TEXT);
  host.deliver(packet::place({CF_TEXT}));
  EXPECT_THAT(pasted.get(), Failed());
  remote.copy({{CF_TEXT, text("new")}});
  remote.send(packet::render_reply(CF_TEXT, text("old")));
  EXPECT_EQ(application.paste(CF_TEXT), text("new"));
}

// The rest of the earlier reply still comes, and bytes of its data must not choose what they are read as.
TEST_F(LegacyDriver, RenderRequestDropsTheRestOfAnEarlierReply) {
  connect();
  remote.copy({{CF_TEXT, text("whole")}});
  const Bytes forged = packet::render_reply(CF_TEXT, text("forged"));
  const Bytes earlier = packet::render_reply(CF_UNICODETEXT, Build().add(noise(90)).add(forged));
  host.deliver(ByteSpan(earlier).first(100));
  auto pasted = begin_paste(CF_TEXT);
  host.deliver(ByteSpan(earlier).subspan(100));
  remote.send(packet::render_reply(CF_TEXT, text("whole")));
  EXPECT_EQ(pasted.get(), text("whole"));
}

TEST_F(LegacyDriver, RenderRequestLetsAnArrivingOfferBe) {
  connect();
  remote.copy({{CF_TEXT, text("old")}});
  const Bytes offer = packet::place({CF_SYLK, CF_DIF});
  host.deliver(ByteSpan(offer).first(12));
  auto pasted = begin_paste(CF_TEXT);
  host.deliver(ByteSpan(offer).subspan(12));
  EXPECT_THAT(pasted.get(), Failed()) << "the new copy ends it";
  EXPECT_THAT(application.formats(), IsSupersetOf({CF_SYLK, CF_DIF}));
}

TEST_F(LegacyDriver, DibTravelsAsABitmapWithItsRowsInPlace) {
  connect();
  const Picture picture = sample_picture(5, 3);
  application.copy_plain({{CF_DIB, Build().add(info_header(5, 3, 32)).add(picture.pixels)}});
  EXPECT_EQ(picture_in(remote.paste(CF_BITMAP).data), picture);
}

TEST_F(LegacyDriver, FilesTravelOnlyFromVersionFourOn) {
  options.version = 3;
  connect();
  const TemporaryFolder folder;
  application.copy_files(folder.write({{L"a", {1}}}));
  EXPECT_THAT(remote.offer(), ElementsAre(CF_HDROP));
  EXPECT_EQ(files.descriptor().result, E_FAIL);
}

TEST_F(LegacyDriver, CompletesAFileOfferAndNeverPromisesADropList) {
  connect();
  files.offer({{L"a", {1}}});
  remote.copy({{CF_HDROP, {}}, {kHostDescriptor, {}}, {0xF0FF, {}}});
  EXPECT_THAT(application.formats(), AllOf(Contains(registered("FileContents")), Not(Contains(CF_HDROP))));
  EXPECT_EQ(application.paste_files(), (Tree{{L"a", {1}}}));
}

// A window of that class is asked to place content by a message whose parameters point to it, and the
// clipboard window to send its list again by a command.
constexpr UINT kPlaceContentMessage = 0x8B1;
constexpr WPARAM kSendListCommand = 1;

TEST_F(LegacyDriver, AnswersOnlyTheWindowMessagesThatAreMeantForIt) {
  connect();
  EXPECT_EQ(SendMessageW(FindWindowW(L"ClipDataObject", nullptr), kPlaceContentMessage, 0x10, 0x10), 0);
  application.copy_plain({{CF_SYLK, {1}}});
  host.settle();
  SendMessageW(host.clipboard_window(), WM_COMMAND, kSendListCommand, 0);
  host.settle();
  EXPECT_EQ(remote.packets(packet::kPlace).back(),
            Build().u16(packet::kPlace).u16(packet::kIdsOnly).u16(CF_SYLK).u32(0));

  remote.copy({{CF_TEXT, text("the host's")}});
  remote.forget_packets();
  SendMessageW(host.clipboard_window(), WM_COMMAND, kSendListCommand, 0);
  host.settle();
  EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty()) << "the host's own copy is not offered back";
  expect_both_directions_to_work();
}

// Anybody may ask for the list before the session has said which formats it knows, while the list could name
// the standard ones only. The clipboard is offered whole once the session is ready, all the same.
TEST_F(LegacyDriver, ListAskedForBeforeTheHandshakeHoldsNoFormatBack) {
  without_offer([&] {
    application.copy_plain({{registered(kCustomName), {1, 2}}, {CF_TEXT, text("plain")}});
  });
  host.options = options.host;
  host.load();
  ASSERT_EQ(host.open(), 0);
  SendMessageW(host.clipboard_window(), WM_COMMAND, kSendListCommand, 0);
  host.settle();
  remote.handshake(options.version, options.config);
  EXPECT_THAT(remote.offer(), IsSupersetOf({kHostCustom, Format{CF_TEXT}}));
  EXPECT_EQ(remote.paste(kHostCustom), Bytes({1, 2}));
}

// Nobody outside holds the window's procedure up for long, but a look at the clipboard can take the server a
// while. This one waits until it is let go.
HANDLE g_look_held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE g_look_let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
std::atomic<bool> g_hold_next_look{false};

TEST_F(LegacyDriver, CloseIsRefusedWhileTheWindowIsHeldUpAndTheDriverGoesOn) {
  connect();
  redirect_import(
      host.driver(), "GetUpdatedClipboardFormats", +[](UINT* formats, UINT capacity, UINT* count) {
        if (g_hold_next_look.exchange(false))
          SignalObjectAndWait(g_look_held, g_look_let_go, INFINITE, FALSE);
        return GetUpdatedClipboardFormats(formats, capacity, count);
      });
  g_hold_next_look = true;
  without_offer([&] { application.copy_plain({{CF_TEXT, text("x")}}); });
  ASSERT_EQ(WaitForSingleObject(g_look_held, 30'000), WAIT_OBJECT_0);
  EXPECT_EQ(host.close(), Host::kCloseRefused);
  SetEvent(g_look_let_go);
  host.settle();
  remote.copy({{CF_TEXT, text("still served")}});
  EXPECT_LT(time_of([&] { EXPECT_EQ(application.paste(CF_TEXT), text("still served")); }), 2s);
  EXPECT_EQ(host.close(), 0);
}

// While the flag is set the driver's settings of the host's content fail, and the first runs that.
std::atomic<bool> g_setting_fails{false};
std::function<void()> g_while_setting;
std::atomic<int> g_changes_tried_again{0};

// Meanwhile the copies cannot be told from the driver's own, and the setting that fails leaves the last
// one there.
TEST_F(LegacyDriver, CopiesMetWhileTheHostsContentIsSetAreOfferedOnceWhenThatFails) {
  connect();
  redirect_import(
      host.driver(), "PostMessageW", +[](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_CLIPBOARDUPDATE) ++g_changes_tried_again;
        return PostMessageW(window, message, wparam, lparam);
      });
  redirect_import(
      host.driver(), "OleSetClipboard", +[](IDataObject* object) {
        if (!object || !g_setting_fails) return OleSetClipboard(object);
        if (const std::function<void()> first = std::exchange(g_while_setting, nullptr)) first();
        return CLIPBRD_E_CANT_OPEN;
      });
  Application neighbour;
  g_while_setting = [&] {
    const int before = g_changes_tried_again;
    for (const char* each : {"first", "second", "meanwhile"}) neighbour.copy_plain({{CF_TEXT, text(each)}});
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (g_changes_tried_again == before && std::chrono::steady_clock::now() < deadline) Sleep(2);
  };
  remote.forget_packets();
  g_setting_fails = true;
  remote.copy({{CF_TEXT, text("never placed")}});
  g_setting_fails = false;
  EXPECT_EQ(g_while_setting, nullptr);
  g_while_setting = nullptr;
  eventually("the copy to be offered", [&] { return !remote.packets(packet::kPlace).empty(); });
  host.settle();
  EXPECT_EQ(remote.packets(packet::kPlace).size(), 1U) << "the last copy, once";
  EXPECT_EQ(remote.paste(CF_TEXT), text("meanwhile"));
}

TEST_F(LegacyDriver, AgentThatNeverReadsHoldsUpNeitherCloseNorUnloading) {
  const Agent agent(Agent::Mode::Silent);
  const TemporaryFolder folder;
  connect();
  application.copy_files(folder.write({{L"a", {1}}, {L"b", {2}}}));
  ASSERT_EQ(client.paste_files().result, S_OK);
  agent.await_held_connections(1);
  EXPECT_LT(time_of([&] { client.close(); }), 4s);
  host.unload();
  eventually("the log's worker to end",
             [] { return threads_begun_in(GetModuleHandleW(L"quillet.dll")) == 0; });
}

}  // namespace
}  // namespace standin
