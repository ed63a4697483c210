#include "client/other_process.h"
#include "e2e/session.h"
#include "host/observer.h"
#include "support/process.h"

namespace standin {

INSTANTIATE_TEST_SUITE_P(, EitherDriver, Bool(),
                         [](const auto& each) { return each.param ? "Legacy" : "Current"; });

namespace {

std::string hublet_state() {
  std::array<char, 64> state{};
  GetEnvironmentVariableA("HUBLET_STATE", state.data(), state.size());
  return state.data();
}

bool has_ole(Host& host) {
  return host.thread().call([] {
    const HRESULT result = OleInitialize(nullptr);
    OleUninitialize();
    return result == S_FALSE;
  });
}

// A library that has been opened stays mapped, but none of its threads runs.
void expect_nothing_left(Host& host) {
  EXPECT_EQ(host.clipboard_window(), nullptr);
  EXPECT_FALSE(has_ole(host));
  host.unload();
  const HMODULE image = GetModuleHandleW(L"quillet.dll");
  ASSERT_NE(image, nullptr);
  eventually("the driver's threads to end", [&] { return threads_begun_in(image) == 0; });
  EXPECT_EQ(GetModuleHandleW(L"hublet.dll"), nullptr);
  EXPECT_EQ(hublet_state(), "deinitialised");
  EXPECT_EQ(gui_objects_left(), GuiObjects{});
}

// The stream library cannot forget a callback, and the legacy driver adds its own only once in a process.
TEST_P(EitherDriver, GoesFromLoadToUnloadAgainAndAgain) {
  options.config = R"({"SharingScope": 0})";
  options.host.channel_number = 33;
  std::string callbacks;
  for (int life = 0; life < 3; ++life) {
    connect();
    EXPECT_EQ(host.channel_mask(), 2U);
    EXPECT_THAT(host.bound_libraries(), AllOf(SizeIs(17), Contains("TVLMEMINI"), Contains("HJ.LIB.SUBLST")));
    EXPECT_EQ(hublet_state(), "initialised 4242");
    if (life == 0 || !legacy()) callbacks += "OCTSRG";
    EXPECT_EQ(files.library.callbacks_added(), callbacks);
    EXPECT_EQ(host.call(Host::kPoll), legacy() ? Host::kNoData : 0);
    EXPECT_EQ(host.open(), Host::kOpenFailed) << "it is open already";
    expect_both_directions_to_work();

    EXPECT_EQ(host.close(), 0);
    EXPECT_EQ(host.close(), 0) << "closed already";
    host.deliver(packet::version(1, 7));
    EXPECT_EQ(host.call(Host::kPoll), legacy() ? Host::kNoData : Host::kNotOpen);
    expect_nothing_left(host);
    EXPECT_THAT(host.link_record().first(24), Each(0));
  }
}

// The driver's threads have ended after each cycle. Some of what a process makes once it makes only when
// it is first needed, such as the event of a lock that two threads first meet at.
TEST_P(EitherDriver, CyclesLeaveNoHandlesBehind) {
  // Wine's COM keeps two handles of the apartment that another process was served from, once it has ended.
  constexpr std::ptrdiff_t kWineKeepsEachCycle = 2;
  constexpr std::ptrdiff_t kMadeOnceLater = 2;
  constexpr int kCycles = 5;
  const TemporaryFolder folder;
  const std::vector<std::wstring> dropped = folder.write(sample_tree());
  const auto live = [&] {
    connect();
    if (!legacy()) remote.register_formats();
    expect_both_directions_to_work();
    client.copy_files(sample_tree());
    EXPECT_EQ(application.paste_files(), sample_tree());
    // The legacy driver reports the desktop's files to the recording agent, whose worker may hold the library
    // for a while after the unload; then the next load would find it still there, leaks or not.
    if (!legacy()) {
      application.copy_files(dropped);
      EXPECT_EQ(remote.offer().at(0), kHostDescriptor);
      EXPECT_EQ(client.paste_files(), sample_tree());
    }
    client.close();
    host.unload();
    eventually("the driver's threads to end",
               [] { return threads_begun_in(GetModuleHandleW(L"quillet.dll")) == 0; });
  };
  // The first two make what a process makes once; Wine's COM makes some of it only the second time.
  live();
  live();
  const std::size_t before = handle_count();
  for (int cycle = 0; cycle < kCycles; ++cycle) live();
  EXPECT_LE(static_cast<std::ptrdiff_t>(handle_count() - before),
            kWineKeepsEachCycle * kCycles + kMadeOnceLater)
      << before << " handles before";
}

constexpr auto kCurrentClosePatience = Host::kCurrentClosePatience;
constexpr auto kLegacyClosePatience = Host::kLegacyClosePatience;

// In a host that calls everything on its own thread, a close waits for the poll request of a thread of the
// driver only so long.
int close_while_poll_is_requested(Host& host, const std::function<void()>& begin,
                                  std::chrono::milliseconds patience) {
  const Host::TimedClose closed = host.close_while_poll_is_requested(begin, patience + kLateBy);
  EXPECT_THAT(closed.took, LastedItsPatience(patience));
  return closed.status;
}

// The refused close leaves the driver as it was. Once the host has run the request, whatever it was for
// reaches the session, and a second close goes through.
TEST_P(EitherDriver, CloseWaitsOnlySoLongForAPollRequestThatWaitsForTheHostsThread) {
  const std::chrono::milliseconds patience = legacy() ? kLegacyClosePatience : kCurrentClosePatience;
  options.host.requests_on_own_thread = true;
  connect();
  host.settle();
  const auto copy = [&] { without_offer([&] { application.copy({{CF_TEXT, text("copied")}}); }); };
  EXPECT_EQ(close_while_poll_is_requested(host, copy, patience), Host::kCloseRefused);
  EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
  const auto ask = [&] { remote.send(packet::render(CF_TEXT)); };
  EXPECT_EQ(close_while_poll_is_requested(host, ask, patience), Host::kCloseRefused);
  EXPECT_EQ(remote.await_reply(CF_TEXT), text("copied"));
  EXPECT_EQ(host.close(), 0);
}

std::atomic<bool> g_hold_next_placing{false};
const HANDLE g_placing_held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
const HANDLE g_placing_let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The session's copy cannot take the clipboard for longer than the host waits for it, as when the desktop's
// owner does not let go. Meanwhile the driver may still put it there, so a close is refused in time, and
// once the copy is placed a second close goes through.
TEST_P(EitherDriver, CloseIsRefusedWhileTheSessionsCopyIsStillBeingPlaced) {
  const std::chrono::milliseconds patience = legacy() ? kLegacyClosePatience : kCurrentClosePatience;
  connect();
  redirect_import(
      host.driver(), "OleSetClipboard", +[](IDataObject* object) {
        if (object && g_hold_next_placing.exchange(false))
          SignalObjectAndWait(g_placing_held, g_placing_let_go, INFINITE, FALSE);
        return OleSetClipboard(object);
      });
  g_hold_next_placing = true;
  remote.copy_now({{CF_TEXT, text("held up")}});
  ASSERT_EQ(WaitForSingleObject(g_placing_held, 30'000), WAIT_OBJECT_0);
  int status = 0;
  const std::chrono::milliseconds took = time_of([&] { status = host.close(); });
  EXPECT_EQ(status, Host::kCloseRefused);
  EXPECT_GE(took, patience - 50ms);
  EXPECT_LT(took, patience + kLateBy);
  SetEvent(g_placing_let_go);
  host.settle();
  EXPECT_EQ(host.close(), 0);
}

TEST_F(CurrentDriver, CloseWaitsOnlySoLongForAPollRequestThatAPeersCopyMakes) {
  options = sharing_options(0);
  options.host.requests_on_own_thread = true;
  connect();
  HandPlayedPeer peer(false);
  peer.connect_to(GetCurrentProcessId());
  host.settle();
  EXPECT_EQ(close_while_poll_is_requested(
                host, [&] { peer.send(place(CF_TEXT)); }, kCurrentClosePatience),
            Host::kCloseRefused);
  EXPECT_EQ(host.close(), 0);
}

TEST_P(EitherDriver, ExportsOnlyLoad) {
  host.load();
  const ByteSpan image(reinterpret_cast<const std::uint8_t*>(host.driver()), 1 << 30);
  const auto headers = field<IMAGE_NT_HEADERS>(image, field<IMAGE_DOS_HEADER>(image, 0).e_lfanew);
  const DWORD exports = headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
  EXPECT_EQ(field<IMAGE_EXPORT_DIRECTORY>(image, exports).NumberOfFunctions, 1U);
  for (const auto procedure : {Host::kClose, Host::kInfo, Host::kPoll, Host::kQuery, Host::kSet}) {
    EXPECT_EQ(host.call(procedure), Host::kNotOpen);
  }
}

TEST_P(EitherDriver, AnswersInfoAndQueries) {
  connect();
  Bytes record(292, 0xEE);
  std::uint16_t size = 0;

  Bytes info = Build().add(raw(record.data())).u64(40);
  EXPECT_EQ(host.call(Host::kInfo, info.data(), &size), Host::kBufferTooSmall);
  EXPECT_EQ(field<std::uint16_t>(info, 8), 48);
  EXPECT_EQ(host.call(Host::kInfo, info.data(), &size), 0);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(
      cut(record, 49),
      Build().add(hex("30 00 EE 03 01 01")).add(Bytes(30, 0xEE)).u32(1 << 5).u16(0).add(Bytes(7, 0xEE)));

  Bytes query = Build().u32(Host::kLastError).u32(0).add(raw(record.data())).u32(291).u32(0);
  EXPECT_EQ(host.call(Host::kQuery, query.data(), &size), Host::kBufferTooSmall);
  query = patched(query, 16, 292);
  EXPECT_EQ(host.call(Host::kQuery, query.data(), &size), 0);
  EXPECT_EQ(field<std::uint32_t>(query, 20), 292U);
  EXPECT_EQ(cut(record, 5), Bytes(5));
  constexpr std::uint32_t kNoSuchClass = 7;
  EXPECT_EQ(host.call(Host::kQuery, patched(query, 0, kNoSuchClass).data(), &size), 0);
  EXPECT_EQ(size, 24);
}

TEST_P(EitherDriver, RefusedOpenLeavesNothingBehind) {
  struct Case {
    std::function<void(HostOptions&)> refuse;
    int legacy_status;
  };
  const Case cases[] = {
      {[](HostOptions& host_options) { host_options.capability = 0; }, Host::kOpenFailed},
      {[](HostOptions& host_options) { host_options.refused_classes = {Host::kChannelNumber}; },
       Host::kRefused},
      {[](HostOptions& host_options) { host_options.refused_classes = {Host::kWriteHook}; }, Host::kRefused},
      {[](HostOptions& host_options) { host_options.refused_classes = {Host::kCapabilities}; },
       Host::kRefused}};
  for (const auto& [refuse, legacy_status] : cases) {
    host.options = options.host;
    refuse(host.options);
    host.load();
    EXPECT_EQ(host.open(), legacy() ? legacy_status : Host::kOpenFailed);
    host.deliver(packet::version(1, 7));
    expect_nothing_left(host);
  }
  EXPECT_THAT(remote.take_write_sizes(), IsEmpty());
}

TEST_P(EitherDriver, SendsItsPacketsByteForByte) {
  options.host.binds_libraries = false;
  options.version = 9;
  remote.names = {{kHostCustom, kCustomName}};
  connect();
  EXPECT_THAT(remote.packets(packet::kVersionReply),
              ElementsAre(Build().u16(packet::kVersionReply).u16(0).u16(7).u32(1020).u16(0)));
  EXPECT_THAT(remote.packets(packet::kRegisterReply),
              ElementsAre(Build().u16(packet::kRegisterReply).u16(0).u16(kHostCustom).u32(0).u16(0).u32(0)));

  remote.forget_packets();
  application.copy_plain({{registered(kCustomName), {1}}});
  host.settle();
  application.copy_plain({{CF_SYLK, {1}}, {registered(kCustomName), {1}}});
  host.settle();
  application.copy_plain({{CF_PRIVATEFIRST, {1}}, {registered("Unknown to the host"), {1}}});
  host.settle();
  // The legacy driver ends a single entry with a 0 as well.
  const Bytes single = Build().u16(packet::kPlace).u16(packet::kIdsOnly).u16(kHostCustom).u32(0);
  EXPECT_THAT(remote.packets(packet::kPlace), ElementsAre(legacy() ? Build().add(single).u16(0) : single,
                                                          Build()
                                                              .u16(packet::kPlace)
                                                              .u16(packet::kIdsOnly | packet::kSeveral)
                                                              .u16(CF_SYLK)
                                                              .u32(0)
                                                              .u16(kHostCustom)
                                                              .u32(0)
                                                              .u16(0),
                                                          packet::failure(packet::kPlace, true)));
  EXPECT_EQ(remote.paste(CF_DIF).data, packet::failure(packet::kRenderReply, false));

  remote.copy({{kHostCustom, {7}}});
  EXPECT_EQ(application.paste(registered(kCustomName)), Bytes{7});
  EXPECT_THAT(remote.packets(packet::kRender), ElementsAre(packet::render(kHostCustom)));
}

TEST_P(EitherDriver, SurvivesBadPacketsBeforeAndAfterTheHandshake) {
  // Each in the deliveries it comes in.
  const std::vector<Bytes> bad[] = {
      {Bytes()},
      {cut(packet::version(1, 7), 1)},
      {cut(packet::version(1, 7), 5)},
      {packet::version(8, 9)},
      {packet::version(0, 0)},
      {cut(packet::render(CF_TEXT), 5)},
      // A reply of just its head waits for its entry, which may be empty.
      {Build().u16(packet::kRenderReply).u16(0), Build().u16(CF_TEXT).u32(0)},
      {cut(packet::register_formats({{1, "a"}}), 5)},
      {cut(packet::config(packet::kWholeText, "{", 1), 8)},
      {packet::config(packet::kWholeText, "{", 0xFFFFFFFF)},
      {packet::config(packet::kWholeText, "{]", 2)},
      {packet::config(packet::kFirstPart, "{", 0xFFFFFFFF)},
      {packet::render_reply(CF_TEXT, text("nobody asked"))},
      // No type, and one that there is not, with every flag.
      {Build().u16(0).u16(0)},
      {Build().u16(99).u16(0xFFFF).add(hex("01 02 03 04 05 06 07"))},
  };
  const auto deliver_all = [&] {
    for (const std::vector<Bytes>& deliveries : bad) {
      for (const Bytes& each : deliveries) host.deliver(each);
    }
  };
  host.load();
  ASSERT_EQ(host.open(), 0);
  deliver_all();
  host.deliver(packet::place({CF_TEXT}));
  host.settle();
  EXPECT_THAT(remote.take_write_sizes(), IsEmpty());
  EXPECT_THAT(application.formats(), IsEmpty());

  remote.handshake(7, "");
  deliver_all();
  expect_both_directions_to_work();
}

TEST_P(EitherDriver, RefusedWritesAreMadeLater) {
  connect();
  const Bytes data = noise(20'000);
  application.copy({{registered(kCustomName), data}});
  host.settle();
  host.refuse_writes(true);
  remote.send(packet::render(kHostCustom));
  host.settle();
  EXPECT_THAT(remote.packets(packet::kRenderReply), IsEmpty());
  host.refuse_writes(false);
  EXPECT_EQ(remote.await_reply(kHostCustom), data);
}

TEST_P(EitherDriver, TraceNamesOperationsButNeverCarriesData) {
  options.host.trace = TraceMode::Keep;
  connect();
  EXPECT_EQ(observer::registered_providers(), 4);
  remote.copy({{CF_TEXT, text("hunter2")}});
  EXPECT_EQ(application.paste(CF_TEXT), text("hunter2"));
  application.copy({{CF_TEXT, text("hunter2")}});
  EXPECT_EQ(remote.paste(CF_TEXT), text("hunter2"));
  client.close();

  EXPECT_EQ(observer::registered_providers(), 0);
  std::string trace;
  for (const std::wstring& line : observer::trace_lines())
    trace += std::string(line.begin(), line.end()) + "\n";
  EXPECT_THAT(trace, ContainsRegex("ZemClient_DriversVd_Clipboard JMV_STARTEND #\\d+ DriverOpen"));
  EXPECT_THAT(trace,
              Not(AnyOf(HasSubstr("hunter"), HasSubstr("68756e"), HasSubstr("68756E"), HasSubstr("68 75"))));
  if (legacy()) return;
  EXPECT_THAT(trace, HasSubstr("send_render_reply: format=1 length=8"));
  EXPECT_THAT(
      trace,
      HasSubstr("...... format=1 render_requests=1 render_data_size=8 place_requests=1 place_data_size=0\n"));
}

TEST_P(EitherDriver, UnloadWithoutCloseLeavesTheThreadsTheirCode) {
  connect();
  host.unload();
  EXPECT_NE(GetModuleHandleW(L"quillet.dll"), nullptr);
}

// The library finds nothing there to answer it. Were the code gone, the host's process would end.
TEST_P(EitherDriver, StreamLibraryMayCallBackAfterTheUnload) {
  connect();
  client.copy_files(sample_tree());
  client.close();
  host.unload();
  EXPECT_EQ(files.descriptor().result, StreamLibrary::kUnanswered);
  EXPECT_EQ(files.open(0).result, StreamLibrary::kUnanswered);
}

TEST_P(EitherDriver, ProcessCanExitWithoutClosing) {
  connect();
  const TemporaryFolder folder;
  application.copy_files(folder.write({{L"a.txt", noise(5)}}));
  host.settle();
  ASSERT_EQ(files.descriptor().result, S_OK);
  ASSERT_EQ(files.open(0).result, S_OK);
  application.kill();
  ExitProcess(0);
}

TEST_F(CurrentDriver, IsChosenUnlessTheSettingReadsAsZero) {
  struct Case {
    DWORD type;
    Bytes value;
    bool legacy;
  };
  host.load();
  for (const auto& [type, value, legacy] :
       {Case{REG_DWORD, Build().u32(1), false}, Case{REG_DWORD, Bytes(4), true},
        Case{REG_QWORD, Bytes(8), false}, Case{REG_BINARY, Bytes(1), true}}) {
    set_clipboard_setting(L"DisableClipboardV1", type, value);
    ASSERT_EQ(host.open(), 0);
    EXPECT_EQ(FindWindowW(L"ZuVoro", nullptr) != nullptr, legacy) << "type " << type;
    client.close();
  }
}

// How long the first write is that carries the driver's answer to a request for the custom format.
auto first_write_of_answer(Host& host, RemoteSession& remote, const Bytes& data) {
  host.settle();
  remote.take_write_sizes();
  EXPECT_EQ(remote.ask(kHostCustom).data, data);
  return remote.take_write_sizes().front();
}

// An old version caps what one write carries, and so does the host's buffer, whichever of the two is less.
TEST_P(EitherDriver, OldVersionWritesNoMoreThanTheHostsBufferHolds) {
  options.host.direct_write = legacy();
  connect();
  const Bytes data = noise(20'000);
  application.copy_plain({{registered(kCustomName), data}});
  const auto chunk_size = [&] { return first_write_of_answer(host, remote, data); };

  for (const auto& [setting, chunk] : {std::pair{"500", 496U}, {"2000", 1020U}}) {
    host.options.profile["ZEM 3.0/BufferLength2"] = setting;
    EXPECT_EQ(host.announce_buffer_length(), 0);
    host.deliver(packet::version(1, 2));
    EXPECT_EQ(chunk_size(), chunk) << setting;
  }
}

TEST_F(CurrentDriver, ChunksFollowTheBufferLength) {
  options.host.direct_write = false;
  connect();
  const Bytes data = noise(200'000);
  application.copy({{registered(kCustomName), data}});
  const auto chunk_size = [&] { return first_write_of_answer(host, remote, data); };

  const auto announce = [&](const char* setting) {
    host.options.profile["ZEM 3.0/BufferLength2"] = setting;
    EXPECT_EQ(host.announce_buffer_length(), 0);
  };
  EXPECT_EQ(chunk_size(), 1020U);
  // A length that leaves no room is not taken, and the one before it stays.
  for (const auto& [setting, chunk] :
       {std::pair{"4096", 4092U}, {"4", 1020U}, {"-9", 1020U}, {"100000", 65535U}}) {
    announce("1024");
    announce(setting);
    EXPECT_EQ(chunk_size(), chunk) << setting;
  }
  host.deliver_on(6, packet::version(1, 2));
  EXPECT_EQ(chunk_size(), 65535U) << "that was another channel's";
  host.deliver(packet::version(1, 2));
  EXPECT_EQ(chunk_size(), 1020U);
}

// The legacy driver's writes are never longer than 4996 bytes, whatever the host's buffer.
TEST_F(LegacyDriver, ChunksFollowTheBufferLength) {
  connect();
  const Bytes data = noise(200'000);
  application.copy_plain({{registered(kCustomName), data}});
  const auto chunk_size = [&] { return first_write_of_answer(host, remote, data); };

  EXPECT_EQ(chunk_size(), 4996U);
  for (const auto& [setting, chunk] :
       {std::pair{"2000", 1996U}, {"4", 1020U}, {"-9", 1020U}, {"100000", 4996U}}) {
    host.options.profile["ZEM 3.0/BufferLength2"] = "1024";
    EXPECT_EQ(host.announce_buffer_length(), 0);
    host.options.profile["ZEM 3.0/BufferLength2"] = setting;
    EXPECT_EQ(host.announce_buffer_length(), 0);
    EXPECT_EQ(chunk_size(), chunk) << setting;
  }
  host.deliver(packet::version(1, 2));
  EXPECT_EQ(chunk_size(), 1020U);
}

}  // namespace
}  // namespace standin
