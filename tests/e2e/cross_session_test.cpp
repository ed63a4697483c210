#include "client/other_process.h"
#include "e2e/session.h"
#include "host/observer.h"
#include "support/process.h"

namespace standin {
namespace {

constexpr bool kWyn = true;
constexpr bool kRegular = false;
// How long the driver waits for a peer to take a message.
constexpr auto kPatience = 5s;

Bytes get_data() {
  return frame(kGetData,
               Build().u32(0).u64(0).u32(StreamLibrary::kDescriptorKind).u32(0).u32(~0U).u32(TYMED_HGLOBAL));
}
// A fetch's reply gives the error number of a refusal.
constexpr int kFetchRefused = static_cast<int>(std::errc::invalid_argument);
constexpr int kFetchCancelled = static_cast<int>(std::errc::operation_canceled);

std::uint64_t opened_sid(const Bytes& reply) { return field<std::uint64_t>(reply, 20); }
// Of a read's reply.
Bytes raw_of(const Bytes& reply) { return {reply.begin() + field<std::uint32_t>(reply, 28), reply.end()}; }

Bytes read(std::uint64_t sid, std::uint32_t length) {
  return frame(kRead, Build().u32(0).u64(sid).u32(length));
}

// The next frame from whoever connects to the peer, or nothing when that connection ends. A peer that
// hears nothing in time is killed, so that the test fails rather than hangs.
std::optional<Bytes> receive_within(HandPlayedPeer& peer, std::chrono::milliseconds time) {
  auto received = std::async(std::launch::async, [&] { return peer.receive(); });
  if (received.wait_for(time) == std::future_status::ready) return received.get();
  peer.kill();
  return std::nullopt;
}

// Whether the driver's trace, which the test keeps, has a line with that text.
bool traced(std::wstring_view text) {
  return std::ranges::any_of(observer::trace_lines(),
                             [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
}

// Who serves the instances of a pipe that wait for a client. Two connections reach every one of them.
std::vector<DWORD> servers_of(const std::wstring& name) {
  std::vector<DWORD> found;
  std::vector<HANDLE> connected;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const HANDLE pipe =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) continue;
    ULONG server = 0;
    GetNamedPipeServerProcessId(pipe, &server);
    found.push_back(server);
    connected.push_back(pipe);
  }
  for (const HANDLE pipe : connected) CloseHandle(pipe);
  return found;
}

// This process is one of the clients.
class CrossSession : public Session {
 protected:
  void share(int scope) { client.connect(options = sharing_options(scope)); }

  void copy_and_announce_to(const std::vector<HandPlayedPeer*>& peers, const Copied& data) {
    auto copied = std::async(std::launch::async, [&] { remote.copy(data); });
    for (HandPlayedPeer* peer : peers) {
      EXPECT_EQ(field<std::uint32_t>(peer->receive(), 4), kPlace);
      peer->answer(frame(kPlaceReply));
    }
  }

  void place_from(HandPlayedPeer& peer, Format format) {
    host.settle();
    peer.connect_to(GetCurrentProcessId());
    EXPECT_EQ(peer.request(place(format)), frame(kPlaceReply));
  }

  // Returns once the driver has handled all that the peer has sent.
  static void flush(HandPlayedPeer& peer) {
    EXPECT_THAT(peer.request(frame(kStat, Build().u32(0).u64(0).u32(0))), SizeIs(40));
  }

  void begin_remote_paste(Format format) {
    host.settle();
    remote.send(packet::render(format));
  }

  // The owner offers files, and our session lists them and opens each, through us.
  std::vector<std::uint64_t> open_files_of(HandPlayedPeer& owner, std::uint32_t count) {
    place_from(owner, registered("FileGroupDescriptorW"));
    auto listed = std::async(std::launch::async, [&] { return files.descriptor(); });
    const Bytes asked = owner.receive();
    owner.answer(frame(kGetDataReply, Build().u32(0).u32(seq_of(asked)).u64(0).u32(0).u32(TYMED_HGLOBAL),
                       descriptor_of(std::vector<ListedFile>(count, {L"f", 4}))));
    EXPECT_EQ(listed.get().result, S_OK);
    std::vector<std::uint64_t> streams;
    for (std::uint32_t index = 0; index < count; ++index) {
      auto opened = std::async(std::launch::async, [&] { return files.open(index); });
      const Bytes open = owner.receive();
      owner.answer(frame(kOpenReply, Build().u32(0).u32(seq_of(open)).u32(0).u64(index + 1)));
      const Bytes rewind = owner.receive();
      owner.answer(frame(kSeekReply, Build().u32(0).u32(seq_of(rewind)).u64(sid_of(rewind)).u64(0)));
      streams.push_back(opened.get().value);
    }
    return streams;
  }
};

TEST_F(CrossSession, TextALargeBlockAndFilesCrossBetweenThreeClients) {
  share(1);
  OtherClient second(options);
  OtherClient third(options);
  const Bytes block = noise(8 << 20);

  remote.copy({{CF_UNICODETEXT, text(L"grüß euch")}, {kHostCustom, block}});
  EXPECT_EQ(second.paste(CF_UNICODETEXT), text(L"grüß euch"));
  host.settle();
  EXPECT_EQ(third.paste(kHostCustom), block);
  EXPECT_THAT(application.paste(CF_UNICODETEXT), Failed());

  host.settle();
  second.copy_files(sample_tree());
  EXPECT_EQ(client.paste_files(), sample_tree());
  EXPECT_EQ(third.paste_files(), sample_tree());
  EXPECT_THAT(second.call<&Client::file_counts>(), FieldsAre(8, 8, _, 0));
}

struct ScopeRow {
  int scope;
  bool announced_to_regular, announced_to_wyn, accepted_from_regular, accepted_from_wyn, reaches_desktop,
      reaches_host;
};

class Scope : public CrossSession, public WithParamInterface<ScopeRow> {};

INSTANTIATE_TEST_SUITE_P(, Scope,
                         Values(ScopeRow{0, false, true, true, true, true, true},
                                ScopeRow{1, true, false, true, false, false, false},
                                ScopeRow{2, false, true, false, true, false, false},
                                ScopeRow{3, true, true, true, true, false, false},
                                ScopeRow{4, false, true, true, true, false, false},
                                ScopeRow{257, true, false, true, false, false, true}),
                         [](const auto& each) { return std::to_string(each.param.scope); });

TEST_P(Scope, DecidesWhoSharesWithWhom) {
  const ScopeRow row = GetParam();
  share(row.scope);
  HandPlayedPeer regular(kRegular);
  HandPlayedPeer wyn(kWyn);

  const auto copy = [&](const std::function<void()>& copying) {
    row.reaches_host ? copying() : without_offer(copying);
  };
  copy([&] { application.copy({{CF_TEXT, text("desktop")}}); });
  EXPECT_EQ(remote.paste(CF_TEXT) == text("desktop"), row.reaches_host);
  copy([&] { application.copy_virtual_files({{L"a", {1}}}); });
  EXPECT_EQ(client.paste_files().result == S_OK, row.reaches_host);

  std::vector<HandPlayedPeer*> hearers;
  if (row.announced_to_regular) hearers.push_back(&regular);
  if (row.announced_to_wyn) hearers.push_back(&wyn);
  files.offer({{L"a", {1}}});
  copy_and_announce_to(hearers, {{CF_TEXT, text("session")}});
  EXPECT_EQ(regular.was_called(), row.announced_to_regular);
  EXPECT_EQ(wyn.was_called(), row.announced_to_wyn);
  EXPECT_EQ(application.paste(CF_TEXT) == text("session"), row.reaches_desktop);

  // Only a kind that was told of the copy may have it.
  const auto cases = {
      std::tuple{&regular, row.announced_to_regular, row.accepted_from_regular, Format{CF_SYLK}},
      {&wyn, row.announced_to_wyn, row.accepted_from_wyn, Format{CF_DIF}}};
  for (const auto& [peer, served, accepted, format] : cases) {
    host.settle();
    peer->connect_to(GetCurrentProcessId());
    peer->send(fetch(CF_TEXT));
    EXPECT_EQ(peer->receive(),
              served ? fetch_reply(CF_TEXT, 0, text("session")) : fetch_reply(CF_TEXT, kFetchRefused));
    EXPECT_EQ(res_of(peer->request(get_data())) == 0, served);
    EXPECT_EQ(res_of(peer->request(open_stream())) == 0, served);
  }
  for (const auto& [peer, served, accepted, format] : cases) {
    place_from(*peer, format);
    EXPECT_EQ(remote.offer() == std::vector{format}, accepted);
  }
}

TEST_F(CrossSession, WynPeersAndOtherStoresCanBeOutOfSight) {
  set_clipboard_setting(L"WYNClipboardSupport", REG_DWORD, Bytes(4));
  share(3);
  HandPlayedPeer wyn(kWyn);
  SessionOptions elsewhere = options;
  elsewhere.host.profile["KvClient/KetterbyDiscoveryURL"] = "https://another.test/";
  OtherClient stranger(elsewhere);

  remote.copy({{CF_TEXT, text("not for them")}});
  EXPECT_FALSE(wyn.was_called());
  EXPECT_THAT(stranger.offer(), IsEmpty());
}

TEST_F(CrossSession, UnverifiedPeersGetNothingAndPlaceNothing) {
  share(3);
  for (const wchar_t* program : {kUnsignedClient, kAlteredClient, kForeignClient, kDisguisedClient}) {
    SCOPED_TRACE(PrintToString(program));
    HandPlayedPeer impostor(kRegular, program);
    client.copy_files({{L"secret", {1}}});
    EXPECT_FALSE(impostor.was_called());
    for (const Bytes& request : {place(CF_TEXT), get_data()}) {
      impostor.connect_to(GetCurrentProcessId());
      EXPECT_THAT(impostor.request(request), IsEmpty());
    }
  }
  EXPECT_THAT(remote.offer(), IsEmpty());

  OtherClient genuine(options);
  remote.copy({{CF_TEXT, text("still listening")}});
  EXPECT_EQ(genuine.paste(CF_TEXT), text("still listening"));
}

TEST_F(CrossSession, PeerIsJudgedByTheImageItRunsNotByTheFileNowAtItsPath) {
  share(1);
  const MovableProgram program(kUnsignedClient);
  {
    HandPlayedPeer impostor(kRegular, program.path().c_str());
    program.replace_with(kSignedClient);
    remote.copy({{CF_TEXT, text("secret")}});
    EXPECT_FALSE(impostor.was_called());
    for (const Bytes& request : {place(CF_SYLK), get_data()}) {
      impostor.connect_to(GetCurrentProcessId());
      EXPECT_THAT(impostor.request(request), IsEmpty());
    }
    EXPECT_THAT(remote.offer(), Not(Contains(CF_SYLK)));
  }

  HandPlayedPeer genuine(kRegular, program.path().c_str());
  copy_and_announce_to({&genuine}, {{CF_TEXT, text("for the signed copy")}});
}

TEST_F(CrossSession, PipeServedUnderAnotherProcesssNameGetsNothing) {
  share(1);
  const Child trusted(kSignedClient);
  Child squatter(kUnsignedClient);
  squatter.call<&PipePeer::serve>(pipe_name_of(trusted.process_id(), kRegular));
  remote.copy({{CF_TEXT, text("secret")}});
  EXPECT_THAT(squatter.call<&PipePeer::receive>(), IsEmpty());
}

TEST_F(CrossSession, SharingGoesOnAfterEitherSessionOpensAgain) {
  share(1);
  OtherClient other(options);
  for (int round = 0; round < 2; ++round) {
    other.copy({{CF_TEXT, text("theirs")}});
    EXPECT_EQ(remote.paste(CF_TEXT), text("theirs"));
    remote.register_formats();
    EXPECT_THAT(remote.ask(CF_TEXT), Failed()) << "that offer's endpoint is gone";

    other.settle();
    remote.copy({{CF_TEXT, text("ours")}});
    EXPECT_EQ(other.paste(CF_TEXT), text("ours"));
    other.call<&Client::register_again>();
    host.settle();
  }
}

TEST_F(CrossSession, OpeningAgainAnswersTheFetchesUnderWay) {
  share(1);
  HandPlayedPeer peer(kRegular);
  copy_and_announce_to({&peer}, {{CF_TEXT, text("slow")}});
  remote.answer_renders(false);
  peer.connect_to(GetCurrentProcessId());
  peer.send(fetch(CF_TEXT));
  remote.await_render_requests(1);
  remote.register_formats();
  EXPECT_EQ(peer.receive(), fetch_reply(CF_TEXT, kFetchCancelled));
  EXPECT_THAT(peer.receive(), IsEmpty());

  place_from(peer, CF_TEXT);
  begin_remote_paste(CF_TEXT);
  EXPECT_EQ(peer.receive(), fetch(CF_TEXT));
  remote.register_formats();
  EXPECT_THAT(remote.await_reply(CF_TEXT), Failed());
}

TEST_F(CrossSession, OnlyThePeerThatWasAskedCanAnswer) {
  share(1);
  HandPlayedPeer owner(kRegular);
  HandPlayedPeer meddler(kRegular);
  place_from(owner, CF_TEXT);
  meddler.connect_to(GetCurrentProcessId());
  EXPECT_EQ(meddler.request(frame(kPlace, Build().u32(1000))), frame(kPlaceReply))
      << "malformed, and so not the current peer";

  begin_remote_paste(CF_TEXT);
  EXPECT_EQ(owner.receive(), fetch(CF_TEXT));
  meddler.send(fetch_reply(CF_TEXT, 0, text("forged")));
  flush(meddler);
  owner.send(fetch_reply(CF_DIB, 0, text("other format")));
  owner.send(fetch_reply(CF_TEXT, 0, text("genuine")));
  EXPECT_EQ(remote.await_reply(CF_TEXT), text("genuine"));

  begin_remote_paste(CF_TEXT);
  EXPECT_EQ(owner.receive(), fetch(CF_TEXT));
  place_from(meddler, CF_DIF);
  EXPECT_EQ(owner.receive(), frame(kCancel, Build().u16(CF_TEXT)));
}

// Ids pass from processes that have ended to new ones, which the stand-in host makes seem to happen.
TEST_F(CrossSession, AnswerGoesOnlyToTheProcessThatAsked) {
  options = sharing_options(1);
  options.host.trace = TraceMode::Keep;
  client.connect(options);
  HandPlayedPeer asker(kRegular);
  copy_and_announce_to({&asker}, {{CF_TEXT, text("for regular peers")}});
  remote.answer_renders(false);
  asker.connect_to(GetCurrentProcessId());
  asker.send(fetch(CF_TEXT));
  remote.await_render_requests(1);

  // The process that is given its id next is a WYN peer, to which this scope announces nothing.
  asker.call<&PipePeer::serve_instead>(pipe_name_of(asker.process_id(), kWyn));
  host.seem_restarted(asker.process_id());
  remote.send(packet::render_reply(CF_TEXT, text("for regular peers")));
  eventually("the answer to go out or be dropped",
             [&] { return asker.was_called() || traced(L"that it was meant for has ended"); });
  EXPECT_FALSE(asker.was_called());
}

TEST_F(CrossSession, LaterProcessWithTheOwnersIdIsNotHeard) {
  share(1);
  HandPlayedPeer owner(kRegular);
  place_from(owner, CF_TEXT);
  begin_remote_paste(CF_TEXT);
  EXPECT_EQ(owner.receive(), fetch(CF_TEXT));

  host.seem_restarted(owner.process_id());
  owner.connect_again(GetCurrentProcessId());
  owner.send(fetch_reply(CF_TEXT, 0, text("from another process")));
  flush(owner);
  host.settle();
  // The process that was asked has ended, which the paste may also have been told of by now.
  for (const Bytes& reply : remote.packets(packet::kRenderReply))
    EXPECT_NE(field<std::uint16_t>(reply, 2) & packet::kFailure, 0) << "the later process was heard";
}

TEST_F(CrossSession, LaterProcessWithTheOwnersIdIsNotAsked) {
  share(1);
  HandPlayedPeer owner(kRegular);
  place_from(owner, CF_TEXT);
  owner.call<&PipePeer::serve_instead>(pipe_name_of(owner.process_id(), kRegular));
  host.seem_restarted(owner.process_id());
  begin_remote_paste(CF_TEXT);
  EXPECT_THAT(remote.await_reply(CF_TEXT), Failed());
  EXPECT_FALSE(owner.was_called());
}

// A peer's own copy on the desktop is the one it has offered us already; a later process with its id is
// another application, whose copies go to our session like any other.
TEST_F(CrossSession, DesktopCopyOfALaterProcessWithAPeersIdIsPassedOn) {
  // Regular peers, and the desktop's copies for our session.
  share(257);
  HandPlayedPeer peer(kRegular);
  place_from(peer, CF_SYLK);
  ASSERT_EQ(remote.offer(), std::vector<Format>{CF_SYLK});
  const std::size_t offers = remote.packets(packet::kPlace).size();
  peer.copy_on_desktop({{CF_TEXT, text("the peer's own")}});
  host.hurry_clipboard_watch();
  EXPECT_EQ(remote.packets(packet::kPlace).size(), offers);

  host.seem_restarted(peer.process_id());
  remote.expect_offer_after([&] { peer.copy_on_desktop({{CF_TEXT, text("another process's")}}); });
  EXPECT_EQ(remote.paste(CF_TEXT), text("another process's"));
}

struct DyingOwnerRow {
  const char* name;
  bool wyn;
  // Its connection to us, on which it offered, ends before the process does.
  bool leaves_first;
};

class OwnerThatDies : public CrossSession, public WithParamInterface<DyingOwnerRow> {};

INSTANTIATE_TEST_SUITE_P(, OwnerThatDies,
                         Values(DyingOwnerRow{"Regular", kRegular, false}, DyingOwnerRow{"Wyn", kWyn, false},
                                DyingOwnerRow{"WynThatLeftFirst", kWyn, true}),
                         [](const auto& each) { return std::string(each.param.name); });

// A WYN peer may close its connections whenever it likes and still answer, but a process that has ended
// answers nothing, and the session's later pastes of its copy would wait behind its fetch.
TEST_P(OwnerThatDies, FailsTheFetch) {
  share(3);
  HandPlayedPeer owner(GetParam().wyn);
  place_from(owner, CF_TEXT);
  begin_remote_paste(CF_TEXT);
  EXPECT_EQ(owner.receive(), fetch(CF_TEXT));
  if (GetParam().leaves_first) owner.connect_to(GetCurrentProcessId());
  owner.kill();
  EXPECT_THAT(remote.await_reply(CF_TEXT), Failed());
}

// The session is asked only for what it offered, whoever asks.
TEST_F(CrossSession, PeerIsRefusedAFormatThatTheSessionNeverOffered) {
  share(1);
  HandPlayedPeer asker(kRegular);
  copy_and_announce_to({&asker}, {{CF_TEXT, text("offered")}});
  asker.connect_to(GetCurrentProcessId());
  asker.send(fetch(CF_SYLK));
  EXPECT_EQ(asker.receive(), fetch_reply(CF_SYLK, kFetchRefused));
  asker.send(fetch(CF_TEXT));
  EXPECT_EQ(asker.receive(), fetch_reply(CF_TEXT, 0, text("offered")));
  EXPECT_THAT(remote.render_requests(), ElementsAre(CF_TEXT));
}

TEST_F(CrossSession, OpeningAgainDoesNotWaitForOurOwnSilentSession) {
  share(1);
  HandPlayedPeer reader(kRegular);
  copy_and_announce_to({&reader}, {{CF_TEXT, {}}});
  files.set_fault(RemoteFiles::Fault::Silence);
  reader.connect_to(GetCurrentProcessId());
  reader.send(get_data());
  files.await_blocked_request();
  EXPECT_LT(time_of([&] { remote.register_formats(); }), 10s);
  files.set_fault(RemoteFiles::Fault::None);
  reader.reply();
  place_from(reader, CF_SYLK);
  EXPECT_THAT(remote.offer(), ElementsAre(CF_SYLK));
}

TEST_F(CrossSession, DisplacedFetchIsAnsweredAndTheNewOneServed) {
  share(1);
  HandPlayedPeer first(kRegular);
  HandPlayedPeer second(kRegular);
  copy_and_announce_to({&first, &second}, {{CF_TEXT, {}}, {CF_SYLK, {}}});
  remote.answer_renders(false);
  for (const auto& [peer, format] : {std::pair{&first, Format{CF_TEXT}}, {&second, Format{CF_SYLK}}}) {
    peer->connect_to(GetCurrentProcessId());
    peer->send(fetch(format));
    flush(*peer);
  }
  EXPECT_EQ(first.receive(), fetch_reply(CF_TEXT, kFetchCancelled));
  first.send(frame(kCancel, Build().u16(CF_SYLK)));
  flush(first);

  remote.send(packet::render_reply(CF_TEXT, text("for the first")));
  remote.send(packet::render_reply(CF_SYLK, text("for the second")));
  EXPECT_EQ(second.receive(), fetch_reply(CF_SYLK, 0, text("for the second")));
}

TEST_F(CrossSession, RubbishCostsATrustedPeerAtMostItsConnection) {
  share(1);
  HandPlayedPeer peer(kRegular);
  copy_and_announce_to({&peer}, {{CF_TEXT, {}}});
  peer.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(peer.request(open_stream(51))), E_INVALIDARG);
  EXPECT_EQ(res_of(peer.request(frame(kRead, Build().u32(0).u64(1).u32(~0U)))), E_ACCESSDENIED)
      << "a stream that it did not open";

  Build joined;
  joined.add(frame(kNoCommand))
      .add(frame(kPlaceReply))
      .add(frame(kClear))
      .add(frame(kReceiving))
      .add(frame(kSeek, noise(23)))
      .add(place(CF_SYLK));
  peer.send(cut(joined, joined.size() - 21));
  peer.send(Bytes(joined.end() - 21, joined.end()));
  EXPECT_EQ(peer.reply(), frame(kPlaceReply));
  EXPECT_THAT(remote.offer(), ElementsAre(CF_SYLK));

  for (const Bytes& bad_header : {Bytes(Build().u32(7).u32(kPlace)), frame(kFirstInvalid)}) {
    EXPECT_THAT(peer.request(bad_header), IsEmpty());
    place_from(peer, CF_TEXT);
  }
}

TEST_F(CrossSession, StreamStaysWithItsPeerAndFailsLoudly) {
  share(257);
  OtherClient owner(options);
  OtherClient other(options);
  const Bytes contents = noise(300);
  owner.copy_files({{L"a", contents}});
  host.settle();
  files.descriptor();
  const std::uint64_t stream = files.open(0).value;
  EXPECT_EQ(files.library.ask_stat(stream), 300U);
  EXPECT_EQ(files.library.ask_seek(stream, -200, STREAM_SEEK_END), 100U);

  other.copy_files({{L"b", noise(300, 2)}});
  EXPECT_EQ(files.library.ask_read(stream, 100), Bytes(&contents[100], &contents[200]));
  owner.call<&Client::set_file_fault>(RemoteFiles::Fault::FailedAnswer);
  EXPECT_EQ(files.library.ask_read(stream, 100).result, E_FAIL);
  owner.kill();
  EXPECT_EQ(files.library.ask_read(stream, 100).result, E_FAIL);
  EXPECT_EQ(client.paste_files(), (Tree{{L"b", noise(300, 2)}}));

  const std::uint64_t outliving = files.open(0).value;
  remote.register_formats();
  EXPECT_EQ(files.library.ask_read(outliving, 1).result, E_FAIL);
}

TEST_F(CrossSession, LocalFilesReplaceAPeers) {
  share(257);
  OtherClient other(options);
  other.copy_files({{L"theirs", {1}}});
  EXPECT_EQ(client.paste_files(), (Tree{{L"theirs", {1}}}));
  const TemporaryFolder folder;
  application.copy_files(folder.write({{L"ours", {2}}}));
  EXPECT_EQ(client.paste_files(), (Tree{{L"ours", {2}}}));
}

TEST_F(CrossSession, FolderPasteFromTheDesktopSurvivesAPeersCopy) {
  share(257);
  HandPlayedPeer peer(kRegular);
  const TemporaryFolder folder;
  application.copy_files(folder.write({{L"dir\\", {}}, {L"dir\\a", noise(5)}, {L"dir\\b", noise(6)}}));
  host.settle();
  ASSERT_THAT(files_in(files.descriptor().data), SizeIs(3));

  place_from(peer, CF_TEXT);
  EXPECT_THAT(remote.offer(), ElementsAre(CF_TEXT));
  for (std::uint32_t index = 1; index < 3; ++index) {
    const Number stream = files.open(index);
    ASSERT_EQ(stream.result, S_OK) << index;
    EXPECT_EQ(files.library.ask_read(stream.value, index + 4), noise(index + 4)) << index;
    files.library.ask_close(stream.value);
  }
}

TEST_F(CrossSession, SilentPeerHoldsUpNeitherTheHostNorItsClose) {
  share(1);
  HandPlayedPeer silent(kRegular);
  place_from(silent, registered("FileGroupDescriptorW"));
  auto listed = std::async(std::launch::async, [&] { return files.descriptor(); });
  EXPECT_EQ(field<std::uint32_t>(silent.receive(), 4), kGetData);

  host.deliver(packet::place({CF_TEXT}));
  EXPECT_LT(time_of([&] { client.close(); }), 4s);
  EXPECT_EQ(listed.get().result, E_FAIL);
}

TEST_F(CrossSession, PeerThatLeavesAnOfferUnansweredLosesOnlyThatConnection) {
  share(1);
  HandPlayedPeer peer(kRegular);
  auto copied = std::async(std::launch::async, [&] { remote.copy({{CF_TEXT, text("first")}}); });
  EXPECT_EQ(field<std::uint32_t>(peer.receive(), 4), kPlace);
  copied.get();
  EXPECT_EQ(receive_within(peer, kPatience), Bytes()) << "the connection that it kept waiting is closed";

  copy_and_announce_to({&peer}, {{CF_TEXT, text("second")}});
  host.settle();
  peer.connect_to(GetCurrentProcessId());
  peer.send(fetch(CF_TEXT));
  EXPECT_EQ(peer.receive(), fetch_reply(CF_TEXT, 0, text("second")));
}

TEST_F(CrossSession, PeerIsServedOnAFewConnectionsAtATime) {
  share(1);
  HandPlayedPeer many(kRegular);
  const Bytes stat = frame(kStat, Build().u32(0).u64(0).u32(0));
  EXPECT_EQ(
      many.call<&PipePeer::request_on_connections>(pipe_name_of(GetCurrentProcessId(), kRegular), 24U, stat),
      8U);

  HandPlayedPeer other(kRegular);
  other.connect_to(GetCurrentProcessId());
  flush(other);
}

enum class OutOfStep { TwiceAtOnce, TwiceLate, ForAnotherStream, ForAnotherRequest };

class PeerOutOfStep : public CrossSession, public WithParamInterface<OutOfStep> {};

INSTANTIATE_TEST_SUITE_P(, PeerOutOfStep,
                         Values(OutOfStep::TwiceAtOnce, OutOfStep::TwiceLate, OutOfStep::ForAnotherStream,
                                OutOfStep::ForAnotherRequest));

TEST_P(PeerOutOfStep, LosesItsConnectionAndNoReadTakesItsBytes) {
  share(1);
  HandPlayedPeer owner(kRegular);
  const std::vector<std::uint64_t> streams = open_files_of(owner, 2);
  const auto read_of = [&](std::uint64_t stream) {
    return std::async(std::launch::async, [&, stream] { return files.library.ask_read(stream, 4); });
  };

  auto reading = read_of(streams[0]);
  const Bytes asked = owner.receive();
  const Bytes answer = read_reply(seq_of(asked), sid_of(asked), {1, 1, 1, 1});
  switch (GetParam()) {
    case OutOfStep::TwiceAtOnce: owner.answer(Build().add(answer).add(answer)); break;
    case OutOfStep::TwiceLate:
      owner.answer(answer);
      EXPECT_EQ(reading.get(), (Bytes{1, 1, 1, 1}));
      owner.answer(answer);
      reading = read_of(streams[1]);
      break;
    case OutOfStep::ForAnotherStream:
      owner.answer(read_reply(seq_of(asked), sid_of(asked) + 1, {2, 2, 2, 2}));
      break;
    case OutOfStep::ForAnotherRequest:
      owner.answer(read_reply(seq_of(asked) + 1, sid_of(asked), {1, 1, 1, 1}));
      break;
  }
  ASSERT_THAT(reading.get(), Failed());
  EXPECT_THAT(owner.receive(), IsEmpty()) << "its connection was closed";

  reading = read_of(streams[1]);
  const Bytes again = owner.receive();
  owner.answer(read_reply(seq_of(again), sid_of(again), {2, 2, 2, 2}));
  EXPECT_EQ(reading.get(), (Bytes{2, 2, 2, 2}));
}

struct SquatRow {
  int scope;
  bool announced;
  bool accepted;
};

class SquattedWynName : public CrossSession, public WithParamInterface<SquatRow> {};

INSTANTIATE_TEST_SUITE_P(, SquattedWynName,
                         Values(SquatRow{1, true, true}, SquatRow{2, false, false}, SquatRow{3, true, true}),
                         [](const auto& each) { return std::to_string(each.param.scope); });

TEST_P(SquattedWynName, NeitherAdmitsNorShutsOutARegularPeer) {
  share(GetParam().scope);
  HandPlayedPeer regular(kRegular);
  Child squatter(kUnsignedClient);
  squatter.call<&PipePeer::serve>(pipe_name_of(regular.process_id(), kWyn));

  if (GetParam().announced) {
    copy_and_announce_to({&regular}, {{CF_TEXT, text("ours")}});
  } else {
    remote.copy({{CF_TEXT, text("ours")}});
    EXPECT_FALSE(regular.was_called());
  }
  place_from(regular, CF_SYLK);
  EXPECT_EQ(remote.offer() == std::vector<Format>{CF_SYLK}, GetParam().accepted);
}

// At this scope our copies are only for regular peers, and a WYN peer may not offer its own.
TEST_F(CrossSession, PeerWhoseKindCannotBeSeenIsTreatedAsNeither) {
  share(1);
  HandPlayedPeer wyn(kWyn);
  files.offer({{L"a", {1}}});
  remote.copy({{CF_TEXT, text("for regular peers")}});
  // While every instance of its pipe is taken, nobody can see what kind of peer it is.
  const HANDLE taken = CreateFileW(pipe_name_of(wyn.process_id(), kWyn).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  wyn.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(wyn.request(get_data())), E_ACCESSDENIED);
  EXPECT_EQ(res_of(wyn.request(open_stream())), E_ACCESSDENIED);
  EXPECT_EQ(wyn.request(place(CF_SYLK)), frame(kPlaceReply));
  EXPECT_NE(remote.offer(), std::vector<Format>{CF_SYLK});
  CloseHandle(taken);
}

// Ids pass from processes that have ended to new ones, and a kind is only ever proven of one process.
TEST_F(CrossSession, KindIsProvenAgainOfALaterProcessWithTheSameId) {
  share(1);
  HandPlayedPeer peer(kWyn);
  remote.copy({{CF_TEXT, text("for regular peers")}});
  peer.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(peer.request(get_data())), E_ACCESSDENIED);

  peer.call<&PipePeer::serve_instead>(pipe_name_of(peer.process_id(), kRegular));
  host.seem_restarted(peer.process_id());
  peer.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(peer.request(get_data())), 0);
}

TEST_F(CrossSession, NameTakenBeforeUsIsNotServedUnderUntilItIsFree) {
  const std::wstring ours = pipe_name_of(GetCurrentProcessId(), kRegular);
  const auto servers = [&] { return servers_of(ours); };
  auto squatter = std::make_unique<Child>(kUnsignedClient);
  squatter->call<&PipePeer::serve>(ours);
  share(1);
  EXPECT_THAT(servers(), Not(Contains(GetCurrentProcessId())));

  squatter.reset();
  remote.register_formats();
  EXPECT_THAT(servers(), Contains(GetCurrentProcessId()));
}

TEST_F(CrossSession, OpeningAgainLeavesNoMomentToTakeOurName) {
  share(1);
  const std::wstring ours = pipe_name_of(GetCurrentProcessId(), kRegular);
  Child squatter(kUnsignedClient);
  squatter.call<&PipePeer::lie_in_wait>(ours);
  remote.register_formats();
  EXPECT_FALSE(squatter.call<&PipePeer::stop_waiting>());
  EXPECT_THAT(servers_of(ours), Contains(GetCurrentProcessId()));
}

TEST_F(CrossSession, StreamServesOnlyItsOpenerAndEveryByteOfALongRead) {
  share(1);
  HandPlayedPeer opener(kRegular);
  HandPlayedPeer other(kRegular);
  const Bytes contents = noise(300);
  files.offer({{L"a", contents}});
  copy_and_announce_to({&opener, &other}, {{CF_TEXT, {}}});
  opener.connect_to(GetCurrentProcessId());
  other.connect_to(GetCurrentProcessId());
  ASSERT_EQ(res_of(opener.request(get_data())), 0);
  const Bytes opened = opener.request(open_stream());
  ASSERT_EQ(res_of(opened), 0);
  const std::uint64_t sid = opened_sid(opened);

  EXPECT_EQ(res_of(other.request(read(sid, 10))), E_ACCESSDENIED);
  EXPECT_EQ(res_of(other.request(frame(kClose, Build().u32(0).u64(sid)))), E_ACCESSDENIED);
  const Bytes whole = opener.request(read(sid, ~0U));
  EXPECT_EQ(res_of(whole), 0);
  EXPECT_EQ(raw_of(whole), contents);
  host.seem_restarted(opener.process_id());
  opener.connect_again(GetCurrentProcessId());
  EXPECT_EQ(res_of(opener.request(read(sid, 10))), E_ACCESSDENIED) << "a later process with the same id";

  EXPECT_LT(time_of([&] { remote.register_formats(); }), 1s);
  EXPECT_EQ(files.counts().closed, 1) << "what the peer left open, once nobody can reach it";
}

TEST_F(CrossSession, PeerThatLeavesStreamsOpenTakesOnlyItsShare) {
  share(1);
  HandPlayedPeer greedy(kRegular);
  HandPlayedPeer other(kRegular);
  files.offer({{L"a", noise(10)}});
  copy_and_announce_to({&greedy, &other}, {{CF_TEXT, {}}});
  greedy.connect_to(GetCurrentProcessId());
  int opened = 0;
  for (int attempt = 0; attempt < 1025; ++attempt) opened += res_of(greedy.request(open_stream())) == 0;
  EXPECT_EQ(opened, 256);
  other.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(other.request(open_stream())), 0);
}

TEST_F(CrossSession, PeersThatEndGiveBackTheirStreams) {
  share(1);
  files.offer({{L"a", noise(10)}});
  std::vector<std::unique_ptr<HandPlayedPeer>> greedy;
  for (int i = 0; i < 4; ++i) greedy.push_back(std::make_unique<HandPlayedPeer>(kRegular));
  HandPlayedPeer other(kRegular);
  copy_and_announce_to({greedy[0].get(), greedy[1].get(), greedy[2].get(), greedy[3].get(), &other},
                       {{CF_TEXT, {}}});
  for (const auto& peer : greedy) {
    peer->connect_to(GetCurrentProcessId());
    int opened = 0;
    for (int attempt = 0; attempt < 256; ++attempt) opened += res_of(peer->request(open_stream())) == 0;
    ASSERT_EQ(opened, 256);
  }
  greedy.clear();
  eventually("their streams to be closed", [&] { return files.counts().closed == 4 * 256; });
  other.connect_to(GetCurrentProcessId());
  EXPECT_EQ(res_of(other.request(open_stream())), 0);
}

// A connection can outlive its peer in another process that has taken over its handle, here this one.
TEST_F(CrossSession, PeerThatEndsGivesBackItsStreamsThoughItsConnectionLivesOn) {
  share(1);
  files.offer({{L"a", noise(10)}});
  auto peer = std::make_unique<HandPlayedPeer>(kRegular);
  copy_and_announce_to({peer.get()}, {{CF_TEXT, {}}});
  peer->connect_to(GetCurrentProcessId());
  ASSERT_EQ(res_of(peer->request(open_stream())), 0);
  const auto kept = reinterpret_cast<HANDLE>(
      peer->call<&PipePeer::hand_connection_to>(static_cast<DWORD>(GetCurrentProcessId()), false));
  peer.reset();
  eventually("its stream to be closed", [&] { return files.counts().closed == 1; });
  CloseHandle(kept);
}

// The same for the pipe that it serves: what we asked of it fails once it has ended.
TEST_F(CrossSession, RequestToAPeerThatEndsFailsThoughItsPipeLivesOn) {
  share(1);
  auto owner = std::make_unique<HandPlayedPeer>(kRegular);
  place_from(*owner, registered("FileGroupDescriptorW"));
  auto listed = std::async(std::launch::async, [&] { return files.descriptor(); });
  EXPECT_EQ(field<std::uint32_t>(owner->receive(), 4), kGetData);
  const auto kept = reinterpret_cast<HANDLE>(
      owner->call<&PipePeer::hand_connection_to>(static_cast<DWORD>(GetCurrentProcessId()), true));
  owner.reset();
  const bool ended = listed.wait_for(kDeadline) == std::future_status::ready;
  CloseHandle(kept);
  EXPECT_TRUE(ended) << "the request waited on for the peer that had ended";
  EXPECT_NE(listed.get().result, S_OK);
}

// Here this process takes over the peer's end of our connection to it, and the peer ends. Nothing on our
// end of the connection shows it, and the peer's process stays an object, with its id and start time,
// for as long as the driver itself holds it.
TEST_F(CrossSession, AnswerForAPeerThatHasEndedReachesNobodyThoughItsPipeLivesOn) {
  options = sharing_options(1);
  options.host.trace = TraceMode::Keep;
  client.connect(options);
  auto asker = std::make_unique<HandPlayedPeer>(kRegular);
  copy_and_announce_to({asker.get()}, {{CF_TEXT, text("for the asker alone")}});
  remote.answer_renders(false);
  asker->connect_to(GetCurrentProcessId());
  asker->send(fetch(CF_TEXT));
  remote.await_render_requests(1);
  const auto kept = reinterpret_cast<HANDLE>(
      asker->call<&PipePeer::hand_connection_to>(static_cast<DWORD>(GetCurrentProcessId()), true));
  asker.reset();

  remote.send(packet::render_reply(CF_TEXT, text("for the asker alone")));
  const auto waiting = [&] {
    DWORD available = 0;
    return PeekNamedPipe(kept, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
  };
  eventually("the answer to go out or be dropped",
             [&] { return waiting() > 0 || traced(L"that it was meant for has ended"); });
  EXPECT_EQ(waiting(), 0U);
  CloseHandle(kept);
}

TEST_F(CrossSession, FetchThatCannotGoOutFailsAtOnce) {
  share(1);
  HandPlayedPeer owner(kRegular);
  host.settle();
  owner.connect_to(GetCurrentProcessId());
  EXPECT_EQ(owner.request(
                frame(kPlace, Build().u32(2).u32(CF_TEXT).u32(registered("FileGroupDescriptorW")).u32(0))),
            frame(kPlaceReply));
  // The connection stays with the request that the owner leaves unanswered.
  auto listed = std::async(std::launch::async, [&] { return files.descriptor(); });
  const Bytes asked = owner.receive();

  remote.send(packet::render(CF_TEXT));
  EXPECT_THAT(remote.await_reply(CF_TEXT), Failed());
  EXPECT_LT(time_of([&] {
              remote.send(packet::render(CF_TEXT));
              EXPECT_THAT(remote.await_reply(CF_TEXT), Failed());
            }),
            kPatience / 2)
      << "after one that is overdue";

  owner.answer(frame(kGetDataReply, Build().u32(0).u32(seq_of(asked)).u64(0).u32(0).u32(TYMED_HGLOBAL),
                     descriptor_of({{L"f", 4}})));
  EXPECT_EQ(listed.get().result, S_OK);
  auto opened = std::async(std::launch::async, [&] { return files.open(0); });
  const Bytes next = owner.receive();
  EXPECT_EQ(field<std::uint32_t>(next, 4), kOpen) << "and the fetches never went out";
  owner.answer(frame(kOpenReply, Build().u32(E_FAIL).u32(seq_of(next)).u32(0).u64(0)));
  EXPECT_THAT(opened.get(), Failed());
}

TEST_F(CrossSession, EachPeerIsVerifiedOnceInItsLife) {
  options = sharing_options(1);
  options.host.trace = TraceMode::Keep;
  client.connect(options);
  OtherClient other(options);
  for (const char* copied : {"first", "second", "third"}) {
    remote.copy({{CF_TEXT, text(copied)}});
    EXPECT_EQ(other.paste(CF_TEXT), text(copied));
  }
  const std::wstring verified = L"IsTrustedPeer: peer=" + std::to_wstring(other.process_id()) + L" ";
  EXPECT_EQ(std::ranges::count_if(
                observer::trace_lines(),
                [&](const std::wstring& line) { return line.find(verified) != std::wstring::npos; }),
            1);
}

}  // namespace
}  // namespace standin
