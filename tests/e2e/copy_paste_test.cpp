#include "e2e/session.h"
#include "support/process.h"
#include "support/worker.h"

namespace standin {
namespace {

const Bytes kPalette = hex("00 03 02 00 FF 00 00 00 10 20 30 00");

TEST_P(EitherDriver, RemoteTextIsFetchedOnlyWhenPasted) {
  connect();
  remote.forget_packets();
  remote.copy({{CF_UNICODETEXT, text(L"grüß dich")}});
  host.settle();
  EXPECT_THAT(application.formats(), Contains(CF_UNICODETEXT));
  EXPECT_THAT(remote.render_requests(), IsEmpty());

  EXPECT_EQ(application.paste_plain(CF_UNICODETEXT), text(L"grüß dich"));
  host.settle();
  EXPECT_THAT(remote.render_requests(), ElementsAre(CF_UNICODETEXT));
  EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty()) << "our own placing is never announced back";
}

// What the driver makes for each of them, it frees once that is over.
TEST_P(EitherDriver, EveryKindOfDataArrivesBothWays) {
  connect();
  const GuiObjects at_rest = gui_objects_left();
  const Bytes dib = packed_dib(sample_picture(33, 7));
  const Copied kinds{{CF_TEXT, text("ansi \xE4")},
                     {CF_OEMTEXT, text("oem \x84")},
                     {CF_UNICODETEXT, text(L"日本語")},
                     {CF_DIB, dib},
                     {CF_METAFILEPICT, sample_metafile()},
                     {CF_WAVE, noise(1)},
                     {kHostCustom, noise(3000)}};
  for (const auto& [format, data] : kinds) {
    const Format local = format == kHostCustom ? registered(kCustomName) : format;
    remote.copy({{format, data}});
    EXPECT_EQ(application.paste(local), data) << format;
    application.copy({{local, data}});
    EXPECT_THAT(remote.offer(), Contains(format));
    EXPECT_EQ(remote.paste(format), data) << format;
  }

  remote.copy({{CF_BITMAP, dib}});
  EXPECT_EQ(application.paste(CF_BITMAP), dib);
  application.copy_plain({{CF_BITMAP, dib}});
  EXPECT_EQ(picture_in(remote.paste(CF_BITMAP).data), picture_in(dib));

  application.offer({{registered(kDrawingName), TYMED_ISTREAM, -1, noise(70'000)}});
  EXPECT_EQ(remote.paste(kHostDrawing), noise(70'000));
  host.settle();
  EXPECT_EQ(gui_objects_left(), at_rest);
  client.close();
  host.unload();
  EXPECT_EQ(gui_objects_left(), GuiObjects{});
}

// Wine carries a palette neither to another process nor to another apartment. So this paste is made in the
// driver's own, and reading a palette through OLE is left to the readers' tests.
TEST_P(EitherDriver, PalettesArriveWithinTheProcess) {
  connect();
  remote.copy({{CF_PALETTE, kPalette}});
  static std::promise<Outcome> pasted;
  const TIMERPROC paste = [](HWND window, UINT, UINT_PTR timer, DWORD) {
    KillTimer(window, timer);
    pasted.set_value(ClipboardUser().paste(CF_PALETTE));
  };
  SetTimer(GetClipboardOwner(), 1, 0, paste);
  EXPECT_EQ(pasted.get_future().get(), kPalette);

  if (!legacy()) return;
  Worker neighbour;
  neighbour.call([] { ClipboardUser().copy_plain({{CF_PALETTE, kPalette}}); });
  EXPECT_EQ(remote.paste(CF_PALETTE), kPalette);
}

// The palette is the one that the session sent with the bitmap, and the paste does not wait for itself.
TEST_F(CurrentDriver, BitmapIsMadeWithThePaletteThatCameWithIt) {
  connect();
  static std::vector<Bytes> selected;
  redirect_import(
      host.driver(), "SelectPalette", +[](HDC context, HPALETTE palette, BOOL background) {
        WORD count = 0;
        GetObjectW(palette, sizeof count, &count);
        std::vector<PALETTEENTRY> entries(count);
        GetPaletteEntries(palette, 0, count, entries.data());
        selected.push_back(Build().u16(0x300).u16(count).add(copy_of(entries.data(), 4 * count)));
        return SelectPalette(context, palette, background);
      });
  const Bytes dib = packed_dib(sample_picture(6, 2));
  remote.copy({{CF_BITMAP, dib}, {CF_PALETTE, kPalette}});
  EXPECT_LT(time_of([&] { EXPECT_EQ(application.paste(CF_BITMAP), dib); }), 2s);
  EXPECT_THAT(selected, Contains(kPalette));
}

// Clipboard managers and the like open the clipboard for a moment, and a copy then must not be lost, nor
// an emptying, which takes less patience.
TEST_P(EitherDriver, RemoteCopyIsPlacedOnceAnotherProcessLetsGoOfTheClipboard) {
  connect();
  Application holder;
  for (const auto held : {50ms, 300ms, 1000ms}) {
    const Bytes copied = text("held for " + std::to_string(held.count()) + " ms");
    holder.hold_clipboard_for(held);
    remote.copy({{CF_TEXT, copied}});
    EXPECT_EQ(application.paste(CF_TEXT), copied);
    if (held > 300ms) continue;
    holder.hold_clipboard_for(held);
    remote.clear();
    EXPECT_THAT(application.formats(), IsEmpty()) << held.count();
  }
}

// Past the time that the driver waits for the clipboard, the copy is lost, and the one before it stays there.
// The session has moved on from that one, and would answer it with the lost copy's data.
TEST_P(EitherDriver, CopyBeforeOneThatCouldNotBePlacedGivesNothing) {
  connect();
  remote.copy({{CF_TEXT, text("first")}});
  Application holder;
  holder.hold_clipboard_for(3500ms);
  remote.copy({{CF_TEXT, text("lost")}});
  holder.hold_clipboard_for(0ms);
  EXPECT_EQ(application.paste(CF_TEXT).result, DV_E_FORMATETC);
  remote.copy({{CF_TEXT, text("third")}});
  EXPECT_EQ(application.paste(CF_TEXT), text("third"));
}

TEST_P(EitherDriver, ThirtyTwoMebibytesArriveBothWays) {
  connect();
  const Bytes data = noise(32 << 20);
  remote.copy({{kHostCustom, data}});
  EXPECT_EQ(application.paste(registered(kCustomName)), data);
  // Kept on the clipboard itself: Wine marshals an OLE object's data between processes at about 10 MB/s, so
  // on a loaded machine the desktop's read of 32 MiB would meet the render wait, which is no fault of ours.
  application.copy_plain({{registered(kCustomName), data}});
  EXPECT_EQ(remote.paste(kHostCustom), data);
}

TEST_P(EitherDriver, WorksAtEveryVersionWithListenerAndViewerChain) {
  for (const char* viewer_chain : {"0", "1"}) {
    for (options.version = 1; options.version <= 7; ++options.version) {
      SCOPED_TRACE(Message() << "version " << options.version << ", viewer chain " << viewer_chain);
      options.host.profile[kViewerChainSetting] = viewer_chain;
      application.copy_plain({{CF_TEXT, text("copied before")}});
      remote.forget_packets();
      connect();
      EXPECT_EQ(GetClipboardViewer() == host.clipboard_window(), viewer_chain[0] == '1');
      EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
      EXPECT_EQ(remote.paste(CF_TEXT), text("copied before"));

      remote.forget_packets();
      remote.copy({{CF_TEXT, text("there")}});
      EXPECT_EQ(application.paste(CF_TEXT), text("there"));
      remote.clear();
      EXPECT_THAT(application.formats(), IsEmpty());
      host.settle();
      EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty());
      expect_both_directions_to_work();

      client.close();
      EXPECT_EQ(GetClipboardViewer(), nullptr);
    }
  }
}

TEST_P(EitherDriver, BeginsToWatchByItself) {
  application.copy_plain({{CF_TEXT, text("early")}});
  host.load();
  ASSERT_EQ(host.open(), 0);
  host.deliver(packet::version(1, 1));
  eventually("the offer", [&] { return !remote.packets(packet::kPlace).empty(); });
}

TEST_P(EitherDriver, OffersMoreThanAHundredFormats) {
  Copied many;
  for (Format id = 0xE000; id < 0xE000 + 200; ++id) {
    remote.names[id] = "Format " + std::to_string(id);
    many.emplace_back(registered(remote.names[id]), Build().u16(id));
  }
  connect();
  application.copy_plain(many);
  EXPECT_THAT(remote.offer(), SizeIs(200));
  EXPECT_EQ(remote.paste(0xE0C7), Build().u16(0xE0C7));
}

TEST_P(EitherDriver, EmptyingTheDesktopsClipboardIsAnnounced) {
  connect();
  application.copy_plain({{CF_TEXT, text("soon gone")}});
  ASSERT_THAT(remote.offer(), Contains(CF_TEXT));
  application.copy_plain({});
  host.settle();
  EXPECT_EQ(remote.packets(packet::kPlace).back(), packet::failure(packet::kPlace, legacy()));
}

// Any process may post the notifications, and a clipboard that has not changed is not offered again.
TEST_P(EitherDriver, NotificationsOfAClipboardThatDidNotChangeOfferNothing) {
  connect();
  application.copy_plain({{CF_TEXT, text("once")}});
  host.settle();
  remote.forget_packets();
  for (int each = 0; each < 3; ++each) PostMessageW(host.clipboard_window(), WM_CLIPBOARDUPDATE, 0, 0);
  host.settle();
  EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty());
  expect_both_directions_to_work();
}

TEST_P(EitherDriver, TopDownDibWithoutImageSizeTravels) {
  connect();
  const Bytes rows = noise(24);
  application.copy({{CF_DIB, Build().add(info_header(3, -2, 24)).add(rows).add(noise(9))}});
  EXPECT_EQ(remote.paste(CF_DIB), Build().add(info_header(3, -2, 24, 24)).add(rows));
}

TEST_P(EitherDriver, LyingHeadersFailOnlyThatPaste) {
  connect();
  application.ask_owner_directly();
  const Bytes dib = packed_dib(sample_picture(8, 8));
  const Copied lies{{CF_BITMAP, patched(dib, 8, 40'000)},
                    {CF_METAFILEPICT, patched(sample_metafile(), 6, 0x100000)}};
  for (const auto& [format, data] : lies) {
    remote.copy({{format, data}});
    EXPECT_EQ(application.paste(format).result, legacy() ? DV_E_FORMATETC : DV_E_CLIPFORMAT) << format;
  }
  application.copy({{CF_DIB, patched(dib, 20, 0x7000'0000)}});
  EXPECT_THAT(remote.paste(CF_DIB), Failed());
  expect_both_directions_to_work();
}

TEST_P(EitherDriver, WaitingPasteEndsWithTheRemoteFailure) {
  connect();
  for (const Bytes& failure :
       {packet::failure(packet::kRenderReply, false), packet::failure(packet::kPlace, true)}) {
    remote.copy({{CF_TEXT, text("never sent")}});
    auto pasted = begin_paste(CF_TEXT);
    remote.send(failure);
    EXPECT_EQ(pasted.wait_for(4s), std::future_status::ready);
    EXPECT_THAT(pasted.get(), Failed());
  }
  expect_both_directions_to_work();
}

// The session copied what it could not list, or what cannot be placed here. The copy before is over all the
// same, and a paste of it would be answered with the newer copy's data.
TEST_P(EitherDriver, CopyThatCannotComeHereEndsTheOneBefore) {
  connect();
  for (const Bytes& next : {packet::failure(packet::kPlace, false), packet::place({CF_HDROP})}) {
    remote.copy({{CF_TEXT, text("first")}});
    remote.send(next);
    host.settle();
    EXPECT_THAT(application.paste(CF_TEXT), Failed()) << PrintToString(next);
  }
  expect_both_directions_to_work();
}

// The next two take longer than the wait that is built into the DLL: 10 s, or 5 s in the legacy driver.

TEST_P(EitherDriver, SlowReplyThatKeepsArrivingIsWaitedFor) {
  connect();
  const Bytes data = noise(legacy() ? 7000 : 12'000);
  remote.copy({{kHostCustom, data}});
  auto pasted = begin_paste(registered(kCustomName));
  const Bytes reply = packet::render_reply(kHostCustom, data);
  for (std::size_t at = 0; at < reply.size(); at += 500) {
    ASSERT_EQ(pasted.wait_for(500ms), std::future_status::timeout);
    host.deliver(ByteSpan(reply).subspan(at, std::min<std::size_t>(500, reply.size() - at)));
  }
  EXPECT_EQ(pasted.get(), data);
}

// The driver owns the clipboard while it waits, and another application that copies meanwhile must not
// wait for it to listen.
TEST_P(EitherDriver, CopyElsewhereDuringAPasteIsNeitherHeldUpNorLost) {
  Application neighbour;
  for (const char* viewer_chain : {"0", "1"}) {
    options.host.profile[kViewerChainSetting] = viewer_chain;
    connect();
    remote.copy({{CF_TEXT, text("slow")}});
    auto pasted = begin_paste(CF_TEXT);
    neighbour.copy_plain({{CF_TEXT, text("meanwhile")}});
    remote.send(packet::render_reply(CF_TEXT, text("slow")));
    pasted.wait();
    host.settle();
    EXPECT_EQ(application.paste_plain(CF_TEXT), text("meanwhile")) << viewer_chain;
    EXPECT_EQ(remote.paste(CF_TEXT), text("meanwhile")) << viewer_chain;
    client.close();
  }
}

// The session copies again while a paste of its copy before is under way: while the paste's request is on its
// way, or while the paste waits for the answer, which comes only after the copy. That paste fails or gets the
// old copy's data, never the new one's, and once it is over the desktop holds the newer copy.
TEST_P(EitherDriver, CopyInTheSessionDuringAPasteLandsOnceThePasteIsOver) {
  options.host.trace = TraceMode::Listen;
  connect();
  for (const bool while_asking : {true, false}) {
    SCOPED_TRACE(while_asking ? "copied while the paste asks" : "copied while the paste waits");
    remote.copy({{CF_TEXT, text("first")}});
    const auto copy_again = [&] { remote.copy_now({{CF_TEXT, text("second")}}); };
    Outcome during;
    if (while_asking) {
      during = paste_while_asking(CF_TEXT, copy_again);
    } else {
      auto pasted = begin_paste(CF_TEXT, true);
      copy_again();
      remote.send(packet::render_reply(CF_TEXT, text("first")));
      ASSERT_EQ(pasted.wait_for(4s), std::future_status::ready);
      during = pasted.get();
    }
    EXPECT_TRUE(FAILED(during.result) || during == text("first")) << PrintToString(during);
    host.settle();
    EXPECT_EQ(application.paste(CF_TEXT), text("second"));
  }
  expect_both_directions_to_work();
}

// A copy on the desktop that comes while such a copy of the session's still waits is the newer one: it
// stays on the desktop, and goes to the session. The legacy driver's copy waits while the paste asks, with
// its clip lock held; the current driver's, once the paste is over, for the host's thread to poll.
TEST_P(EitherDriver, DesktopCopyAfterAWaitingCopyOfTheSessionsStays) {
  options.host.trace = TraceMode::Listen;
  connect();
  application.ask_owner_directly();
  Application neighbour;
  remote.copy({{CF_TEXT, text("first")}});
  const auto copy_on_both_sides = [&] {
    remote.copy_now({{CF_TEXT, text("the session's")}});
    neighbour.copy_plain({{CF_TEXT, text("the desktop's")}});
  };
  if (legacy()) {
    EXPECT_NE(paste_while_asking(CF_TEXT, copy_on_both_sides), text("the session's"));
  } else {
    auto pasted = begin_paste(CF_TEXT);
    host.thread().call(copy_on_both_sides);
    remote.send(packet::render_reply(CF_TEXT, text("first")));
    EXPECT_NE(pasted.get(), text("the session's"));
  }
  host.settle();
  EXPECT_EQ(application.paste_plain(CF_TEXT), text("the desktop's"));
  EXPECT_EQ(remote.paste(CF_TEXT), text("the desktop's"));
}

// The legacy driver waits 5 s for a reply, the current one 10 s.
TEST_P(EitherDriver, SilentReplyIsGivenUp) {
  connect();
  remote.copy({{CF_TEXT, text("too late")}});
  const std::chrono::milliseconds patience = legacy() ? 5s : 10s;
  const std::chrono::milliseconds waited = time_of(
      [&] { EXPECT_EQ(begin_paste(CF_TEXT).get().result, legacy() ? DV_E_FORMATETC : E_UNEXPECTED); });
  EXPECT_THAT(waited, LastedItsPatience(patience));
  remote.send(packet::render_reply(CF_TEXT, text("too late")));
  expect_both_directions_to_work();
}

TEST_P(EitherDriver, CloseEndsAWaitingPasteAndWithdrawsThePromise) {
  connect();
  remote.copy({{CF_TEXT, text("never sent")}});
  application.call<&ClipboardUser::keep_data_object>();
  auto pasted = begin_paste(CF_TEXT);

  EXPECT_LT(time_of([&] { client.close(); }), 4s);
  EXPECT_THAT(pasted.get(), Failed());
  EXPECT_THAT(application.formats(), IsEmpty());
  host.unload();
  EXPECT_THAT(application.paste(CF_TEXT), Failed());
}

// An application may keep the data object of a copy that a newer one has replaced. The session would answer
// what it asks with the newer copy's data, so it gets nothing.
TEST_P(EitherDriver, KeptObjectOfAReplacedCopyGivesNothingOfTheNewOne) {
  connect();
  remote.copy({{CF_TEXT, text("first")}});
  application.call<&ClipboardUser::keep_data_object>();
  EXPECT_EQ(application.paste(CF_TEXT), text("first"));
  remote.copy({{CF_TEXT, text("second")}});
  EXPECT_EQ(application.paste(CF_TEXT).result, DV_E_FORMATETC);
  application.call<&ClipboardUser::let_go_of_data_object>();
  EXPECT_EQ(application.paste(CF_TEXT), text("second"));
}

TEST_P(EitherDriver, CloseAnswersAnApplicationThatKeepsTheClipboardOpenUntilItLetsGo) {
  connect();
  remote.copy({{CF_TEXT, text("never sent")}});
  application.call<&ClipboardUser::keep_data_object>();
  application.hold_clipboard(true);
  auto pasted = begin_paste(CF_TEXT);
  auto let_go = std::async(std::launch::async, [&] {
    EXPECT_THAT(pasted.get(), Failed());
    EXPECT_THAT(application.paste(CF_TEXT), Failed());
    application.hold_clipboard(false);
  });

  client.close();
  let_go.get();
  host.unload();
  eventually("the driver's threads to end",
             [] { return threads_begun_in(GetModuleHandleW(L"quillet.dll")) == 0; });
}

TEST_P(EitherDriver, CloseLeavesAnotherApplicationsCopyAlone) {
  connect();
  expect_both_directions_to_work();
  client.close();
  EXPECT_EQ(application.paste(CF_TEXT), text("from here"));
}

TEST_P(EitherDriver, CloseLeavesTheHostsOwnCopyAlone) {
  connect();
  Worker hosts_window;
  std::optional<ClipboardUser> user;
  hosts_window.call([&] { user.emplace().copy_plain({{CF_TEXT, text("the host's")}}); });
  host.settle();
  client.close();
  EXPECT_EQ(application.paste_plain(CF_TEXT), text("the host's"));
  hosts_window.call([&] { user.reset(); });
}

// Whatever is asked for from an application that hangs holds up only the reading: the host's thread goes
// on, and the session hears of a failure for each request in time, in the order it asked. The current
// driver waits for an application as long as it waits for the session. Once the application wakes, its
// copies are announced and read again.
TEST_P(EitherDriver, HungApplicationHoldsUpNeitherTheHostNorItsSession) {
  connect();
  application.copy({{CF_TEXT, text("never rendered")}});
  application.call<&ClipboardUser::hang_at_next_request>();
  host.settle();
  remote.forget_packets();
  auto asked = std::async(std::launch::async, [&] {
    remote.send(packet::render(CF_TEXT));
    remote.send(packet::render(CF_TEXT));
  });
  const bool went_on = asked.wait_for(2s) == std::future_status::ready;
  EXPECT_TRUE(went_on) << "the host's thread is held up";
  if (!went_on) application.kill();
  const auto answered = [&] { return remote.packets(packet::kRenderReply).size() >= 2; };
  EXPECT_LT(time_of([&] { eventually("two answers", answered); }), legacy() ? 8s : 14s);
  const auto failure = [](const Bytes& reply) {
    return (field<std::uint16_t>(reply, 2) & packet::kFailure) != 0;
  };
  EXPECT_THAT(remote.packets(packet::kRenderReply), ElementsAre(Truly(failure), Truly(failure)));
  remote.forget_packets();
  application.wake_up();
  asked.wait();

  application.copy({{CF_TEXT, text("after")}});
  EXPECT_EQ(remote.paste(CF_TEXT), text("after"));
}

TEST_F(CurrentDriver, HungApplicationDoesNotHoldUpClose) {
  connect();
  application.copy({{CF_TEXT, text("never rendered")}});
  application.call<&ClipboardUser::hang_at_next_request>();
  host.settle();
  remote.send(packet::render(CF_TEXT));
  EXPECT_LT(time_of([&] { client.close(); }), 10s);
  host.unload();
  application.kill();
  eventually("the stuck thread to end",
             [] { return threads_begun_in(GetModuleHandleW(L"quillet.dll")) == 0; });
}

TEST_F(CurrentDriver, RegistrationMayComeAtAnyTime) {
  connect();
  application.copy({{CF_TEXT, text("local")}});
  host.settle();
  remote.register_formats();
  EXPECT_EQ(remote.paste(CF_TEXT), text("local"));

  remote.copy({{CF_TEXT, text("remote")}});
  auto pasted = begin_paste(CF_TEXT);
  host.deliver(packet::register_formats(remote.names));
  remote.send(packet::render_reply(CF_TEXT, text("remote")));
  EXPECT_EQ(pasted.get(), text("remote"));
}

TEST_F(CurrentDriver, CrossSessionFormatsNeverReachTheDesktop) {
  // A second name has the first one's local id as its host id, so mapping twice would pick that one.
  remote.names[registered(kCustomName)] = "Bystander";
  options.config = R"({"SharingScope": 0, "CrossSessionFormats": ")" + std::to_string(kHostCustom) + R"("})";
  connect();
  remote.register_formats();
  remote.copy({{kHostCustom, {1}}, {registered(kCustomName), {2}}});
  EXPECT_EQ(application.paste(registered(kCustomName)).result, DV_E_FORMATETC);
  EXPECT_THAT(remote.render_requests(), IsEmpty());
  EXPECT_EQ(application.paste(registered("Bystander")), Bytes{2});
}

// The data object serves the two file formats itself, and holds them to the same list.
TEST_F(CurrentDriver, CrossSessionFilesNeverReachTheDesktop) {
  for (const auto& [listed, descriptor, contents] :
       {std::tuple{kHostDescriptor, DV_E_FORMATETC, E_FAIL}, {kHostContents, S_OK, DV_E_FORMATETC}}) {
    options.config = R"({"SharingScope": 0, "CrossSessionFormats": ")" + std::to_string(listed) + R"("})";
    connect();
    remote.register_formats();
    application.ask_owner_directly();
    client.copy_files({{L"secret", noise(10)}});
    EXPECT_EQ(application.paste_descriptor().result, descriptor) << listed;
    EXPECT_EQ(application.open_file(0), contents) << listed;
    EXPECT_EQ(files.counts().opened, 0) << listed;
    client.close();
  }
}

TEST_F(CurrentDriver, MarkedContentIsNeverPassedOn) {
  connect();
  without_offer([&] {
    application.copy_plain({{CF_TEXT, text("private")}, {registered("Tovrel Clipboard Data"), {1}}});
  });
  host.settle();
  EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty());

  remote.copy({{CF_TEXT, text("ours")}});
  EXPECT_EQ(application.paste(registered("Tovrel Clipboard Data" + std::to_string(GetCurrentProcessId()))),
            Build().u32(GetCurrentProcessId()));
}

// What the session was offered before may still be asked for, but never with the marked copy's data.
TEST_P(EitherDriver, MarkedCopyAfterAnOrdinaryOneSendsTheSessionNothing) {
  connect();
  for (const std::string& mark : {std::string("Tovrel Clipboard Data"),
                                  "Tovrel Clipboard Data" + std::to_string(GetCurrentProcessId())}) {
    application.copy_plain({{CF_TEXT, text("ordinary")}});
    ASSERT_EQ(remote.paste(CF_TEXT), text("ordinary"));
    remote.forget_packets();
    without_offer([&] { application.copy_plain({{CF_TEXT, text("secret")}, {registered(mark), {1}}}); });
    host.settle();
    EXPECT_THAT(remote.packets(packet::kPlace), IsEmpty()) << mark;
    EXPECT_THAT(remote.ask(CF_TEXT), Failed()) << mark;
  }
  expect_both_directions_to_work();
}

// The clipboard's own object, with a moment right after each read in which others may act.
class ObservedData final : public IDataObject {
 public:
  ObservedData(ComPtr<IDataObject> inner, std::function<void()> after_read)
      : inner_(std::move(inner)), after_read_(std::move(after_read)) {}

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    *object = id == IID_IUnknown || id == IID_IDataObject ? this : nullptr;
    return *object ? (AddRef(), S_OK) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    const HRESULT result = inner_->GetData(format, medium);
    after_read_();
    return result;
  }
  STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
    return inner_->GetDataHere(format, medium);
  }
  STDMETHODIMP QueryGetData(FORMATETC* format) override { return inner_->QueryGetData(format); }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    return inner_->GetCanonicalFormatEtc(in, out);
  }
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    return inner_->SetData(format, medium, release);
  }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    return inner_->EnumFormatEtc(direction, formats);
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  const ComPtr<IDataObject> inner_;
  const std::function<void()> after_read_;
  std::atomic<ULONG> references_{1};
};

// What others do at the driver's two steps, each once.
std::function<void()> g_before_read;
std::function<void()> g_after_read;

void run_once(std::function<void()>& step) {
  if (const std::function<void()> taken = std::exchange(step, nullptr)) taken();
}

// Has others act at the driver's two steps of its next read for the session: just before it looks at the
// clipboard, and just after it has read the data.
void hook_next_read(HMODULE driver, bool legacy) {
  if (legacy) {
    redirect_import(
        driver, "OpenClipboard", +[](HWND window) {
          run_once(g_before_read);
          return OpenClipboard(window);
        });
    redirect_import(
        driver, "CloseClipboard", +[] {
          const BOOL closed = CloseClipboard();
          run_once(g_after_read);
          return closed;
        });
  } else {
    redirect_import(
        driver, "OleGetClipboard", +[](IDataObject** object) {
          run_once(g_before_read);
          ComPtr<IDataObject> clipboard;
          const HRESULT result = OleGetClipboard(&clipboard);
          *object = SUCCEEDED(result) ? new ObservedData(clipboard, [] { run_once(g_after_read); }) : nullptr;
          return result;
        });
  }
}

// A password manager copies just before the driver reads for the session, and the clipboard moves on to
// an unmarked copy just after: what was read is the secret, whatever the clipboard says by now.
TEST_P(EitherDriver, MarkedCopyThatComesAndGoesDuringAReadIsNotSent) {
  connect();
  application.copy_plain({{CF_TEXT, text("ordinary")}});
  host.settle();

  hook_next_read(host.driver(), legacy());
  Application manager;
  g_before_read = [&] {
    manager.copy_plain({{CF_TEXT, text("secret")}, {registered("Tovrel Clipboard Data"), {1}}});
  };
  g_after_read = [&] { manager.copy_plain({{CF_TEXT, text("later")}}); };
  const Outcome sent = remote.ask(CF_TEXT);
  EXPECT_EQ(g_before_read, nullptr);
  EXPECT_EQ(g_after_read, nullptr);
  g_before_read = g_after_read = nullptr;
  EXPECT_THAT(sent, Failed());
  EXPECT_NE(sent.data, text("secret"));
  EXPECT_EQ(remote.paste(CF_TEXT), text("later"));
}

// The session asks for the desktop's copy again and then copies, just before the driver reads for its first
// request. The clipboard then holds the session's own copy, whose data must not answer either request.
TEST_P(EitherDriver, ReadThatMeetsTheSessionsOwnCopySendsItNothing) {
  connect();
  application.copy_plain({{CF_TEXT, text("the desktop's")}});
  host.settle();

  hook_next_read(host.driver(), legacy());
  g_before_read = [&] {
    remote.send(packet::render(CF_TEXT));
    remote.copy_now({{CF_TEXT, text("the session's")}});
  };
  remote.forget_packets();
  remote.send(packet::render(CF_TEXT));
  eventually("both answers", [&] { return remote.packets(packet::kRenderReply).size() >= 2; });
  EXPECT_EQ(g_before_read, nullptr);
  g_before_read = g_after_read = nullptr;
  const auto failure = [](const Bytes& reply) {
    return (field<std::uint16_t>(reply, 2) & packet::kFailure) != 0;
  };
  EXPECT_THAT(remote.packets(packet::kRenderReply), ElementsAre(Truly(failure), Truly(failure)));
  EXPECT_EQ(application.paste(CF_TEXT), text("the session's"));
}

TEST_F(CurrentDriver, FailedEmptyingDoesNotSwallowTheNextCopy) {
  connect();
  remote.copy({{CF_TEXT, text("remote")}});
  application.hold_clipboard(true);
  remote.clear();
  application.hold_clipboard(false);
  application.copy_plain({{CF_TEXT, text("next")}});
  EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
}

}  // namespace
}  // namespace standin
