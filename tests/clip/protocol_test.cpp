#include <sstream>

#include "clip/host_ids.h"
#include "clip/proto/format_id_map.h"
#include "clip/remote_session.h"
#include "host/remote_session.h"
#include "scarce_memory.h"
#include "testing.h"

namespace clip::proto {
namespace {

namespace packet = standin::packet;
using standin::Build;
using standin::cut;

// The packet in deliveries of those sizes.
std::vector<basics::Bytes> in_deliveries(basics::ByteView packet, const std::vector<std::size_t>& sizes) {
  std::vector<basics::Bytes> deliveries;
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    deliveries.push_back(packet.from(at).first(size).copy());
    at += size;
  }
  return deliveries;
}

// Writes down what the engine hears.
class Protocol : public Test, public ClipboardProtocolHandler {
 protected:
  void handle_version(ClipboardProtocol& engine, VersionRange) override {
    heard << "version " << engine.version() << ';';
  }
  void handle_place(ClipboardProtocol&, const HostFormatList& ids) override {
    heard << "place " << PrintToString(ids) << ';';
  }
  void handle_place_failure(ClipboardProtocol&, bool detail) override {
    heard << "no place " << detail << ';';
  }
  void handle_render(ClipboardProtocol&, HostFormatId id) override {
    id == 666_host ? throw std::exception() : heard << "render " << id << ';';
  }
  void handle_render_failure(ClipboardProtocol&, bool detail) override {
    heard << "no reply " << detail << ';';
  }
  void handle_render_reply_lost(ClipboardProtocol&, std::optional<HostFormatId> first) override {
    heard << "lost reply " << first.value_or(HostFormatId{}) << ';';
  }
  void handle_place_lost(ClipboardProtocol&) override { heard << "lost list;"; }
  void handle_ready_to_read(ClipboardProtocol&) override {}
  void handle_config(ClipboardProtocol&, std::shared_ptr<IClipboardConfig>) override { heard << "config;"; }
  void handle_receiving_data(ClipboardProtocol&, std::uint64_t payload, std::uint64_t total) override {
    heard << payload << '/' << total << ';';
  }
  void handle_render_reply(ClipboardProtocol&, const FormatData& data) override {
    for (const auto& [id, bytes] : data) heard << id << '=' << std::string(bytes.begin(), bytes.end()) << ';';
  }
  void handle_register_format(ClipboardProtocol&, const FormatNames& names) override {
    for (const auto& [id, name] : names) heard << id << " is " << name << ';';
  }

  std::pair<std::error_code, std::string> deliver(const basics::Bytes& bytes) {
    const std::error_code error = protocol.on_data(bytes);
    return {error, std::exchange(heard, {}).str()};
  }

  std::ostringstream heard;
  ClipboardProtocol protocol{*this};
};

// Each row is a packet, in one delivery unless it says otherwise, to an engine that has agreed on a version
// unless the packet is a version itself. Every delivery but the last leaves the packet incomplete.
TEST_F(Protocol, EachPacketGivesItsMessageOrItsError) {
  struct Row {
    std::vector<basics::Bytes> deliveries;
    std::error_code error;
    const char* message;
  };
  const basics::Bytes three_deliveries = packet::render_reply(1, basics::Bytes{'a', 'b', 'c'});
  const basics::Bytes registration_waiting_for_its_last_byte = Build()
                                                                   .u16(packet::kRegister)
                                                                   .u16(packet::kIdsOnly)
                                                                   .u16(1)
                                                                   .u32(2)
                                                                   .add(standin::text("a"))
                                                                   .u16(2)
                                                                   .u32(2)
                                                                   .add(standin::text("b"));
  const Row rows[] = {
      {{cut(packet::version(1, 9), 3)}, ProtocolError::InvalidPacketSize, ""},
      {{cut(packet::version(1, 9), 5)}, ProtocolError::InvalidPacketSize, ""},
      {{packet::version(8, 9)}, ProtocolError::UnsupportedVersion, ""},
      {{packet::version(0, 0)}, ProtocolError::UnsupportedVersion, ""},
      {{packet::version(1, 9)}, {}, "version 7;"},
      {{Build().u16(packet::kVersionReply).u16(0)}, ProtocolError::NotSupported, ""},
      {{Build().u16(packet::kConfig + 1).u16(0)}, ProtocolError::NotSupported, ""},
      {{Build().u16(packet::kPlace).u16(0)}, {}, "place {};"},
      {{packet::failure(packet::kPlace, true)}, {}, "no place 1;"},
      // What follows a single entry is not read.
      {{Build().u16(packet::kPlace).u16(packet::kIdsOnly).u16(1).u32(0).u16(13).u32(0)}, {}, "place { 1 };"},
      // Without data a length means nothing, and what follows the 0 is not read.
      {{Build()
            .u16(packet::kPlace)
            .u16(packet::kIdsOnly | packet::kSeveral)
            .u16(1)
            .u32(0xFFFFFFFF)
            .u16(1)
            .u32(0)
            .u16(0)
            .add(basics::Bytes{1})},
       {},
       "place { 1, 1 };"},
      {{Build()
            .u16(packet::kPlace)
            .u16(packet::kSeveral)
            .u16(1)
            .u32(1)
            .add(basics::Bytes{'a'})
            .u16(13)
            .u32(0)
            .u16(0)},
       {},
       "place { 1, 13 };"},
      {{cut(packet::render(13), 7)}, ProtocolError::InvalidPacketSize, ""},
      {{Build().add(packet::render(13)).add(packet::render(1))}, {}, "render 13;"},
      {{packet::failure(packet::kRenderReply, false)}, {}, "no reply 0;"},
      // Of each format the first entry counts.
      {{Build()
            .u16(packet::kRenderReply)
            .u16(packet::kSeveral)
            .u16(1)
            .u32(1)
            .add(basics::Bytes{'a'})
            .u16(1)
            .u32(1)
            .add(basics::Bytes{'b'})
            .u16(0)},
       {},
       "10/20;1=a;"},
      // The first delivery ends inside the entry's head.
      {in_deliveries(three_deliveries, {7, 4, 2}), {}, "7/7;1/11;3/13;1=abc;"},
      {{cut(Build().u16(packet::kRegister).u16(0).u16(0).u32(0), 9)}, ProtocolError::InvalidPacketSize, ""},
      // A name without its terminator.
      {{Build()
            .u16(packet::kRegister)
            .u16(packet::kIdsOnly)
            .u16(1)
            .u32(2)
            .add(standin::text("a"))
            .u16(2)
            .u32(1)
            .add(basics::Bytes{'b'})},
       ProtocolError::BadFormatsData,
       ""},
      {{Build().u16(packet::kRegister).u16(0).u16(1).u32(0)}, ProtocolError::BadFormatsData, ""},
      {in_deliveries(registration_waiting_for_its_last_byte, {19, 1}), {}, "1 is a;2 is b;"},
      {{cut(packet::config(packet::kWholeText, "{}", 2), 9)}, ProtocolError::InvalidPacketSize, ""},
      {{packet::config(packet::kWholeText, "{]", 2)}, {}, ""},
      {{packet::config(packet::kWholeText, "{}", 2)}, {}, "config;"},
  };
  for (const Row& row : rows) {
    ClipboardProtocol engine(*this);
    if (standin::field<std::uint16_t>(row.deliveries.front(), 0) != packet::kVersion) {
      ASSERT_FALSE(engine.on_data(packet::version(1, 9)));
      heard.str({});
    }
    for (std::size_t each = 0; each + 1 < row.deliveries.size(); ++each)
      EXPECT_EQ(engine.on_data(row.deliveries[each]), ProtocolError::Incomplete)
          << PrintToString(row.deliveries);
    EXPECT_EQ(engine.on_data(row.deliveries.back()), row.error) << PrintToString(row.deliveries);
    EXPECT_EQ(std::exchange(heard, {}).str(), row.message) << PrintToString(row.deliveries);
  }
  EXPECT_EQ(make_error_code(ProtocolError::UnsupportedVersion).message(), "Unsupported porotocol version");
}

TEST_F(Protocol, HandlerThatThrowsEndsItsPacket) {
  EXPECT_THROW(deliver(build_render(666_host)), std::exception);
  EXPECT_THAT(deliver(build_render(1_host)), Pair(std::error_code(), "render 1;"));
}

// Each row is one packet and the sizes of the deliveries it comes in, followed by a render request that
// is heard only when the packet has ended; otherwise it is read as part of the packet.
TEST_F(Protocol, PacketEndsAtItsTerminatorOrWhereItsHeadSays) {
  const auto registration = [](std::uint16_t flags) {
    return Build()
        .u16(packet::kRegister)
        .u16(flags)
        .u16(1)
        .u32(2)
        .add(standin::text("a"))
        .u16(2)
        .u32(2)
        .add(standin::text("b"));
  };
  const std::tuple<basics::Bytes, std::vector<std::size_t>, const char*> cases[] = {
      // Several entries promise a 0, which may come one or two bytes into a head, or after a whole entry.
      {packet::place({1, 13}), {11, 1, 6}, "place { 1, 13 };render 7;"},
      {packet::place({1, 13}), {12, 6}, "place { 1, 13 };render 7;"},
      {packet::place({1, 13}), {10, 6, 1, 1}, "place { 1, 13 };render 7;"},
      {cut(packet::place({1, 13}), 10), {10}, "place { 1, 4 };"},
      {Build().add(registration(packet::kSeveral)).u16(0), {12, 9, 1}, "1 is a;2 is b;render 7;"},
      {cut(registration(packet::kSeveral), 12), {12}, ""},
      // Without the promise a registration also ends between two entries, as a host without the 0 sends it.
      {registration(0), {13, 7}, "1 is a;2 is b;render 7;"},
      {registration(0), {12, 8}, "1 is a;render 7;"},
      // A single entry ends when it is whole; a reply of just its head waits for it.
      {Build().u16(packet::kPlace).u16(packet::kIdsOnly).u16(13).u32(0), {5, 5}, "place { 13 };render 7;"},
      {packet::render_reply(1, basics::Bytes{'a', 'b'}), {4, 2, 6}, "4/4;6/6;2/12;1=ab;render 7;"},
      {Build().u16(packet::kPlace).u16(0), {4}, "place {};render 7;"},
      // A configuration part is as long as its head says, even when that is longer than what came.
      {packet::config(packet::kWholeText, "{}", 2), {11, 1}, "config;render 7;"},
      {packet::config(packet::kWholeText, "{}", 2), {10, 2}, "config;render 7;"},
      {cut(packet::config(packet::kWholeText, "{}}", 3), 12), {12}, ""},
  };
  for (const auto& [packet, sizes, message] : cases) {
    ClipboardProtocol engine(*this);
    for (const basics::Bytes& delivery : in_deliveries(packet, sizes))
      static_cast<void>(engine.on_data(delivery));
    static_cast<void>(engine.on_data(build_render(7_host)));
    EXPECT_EQ(std::exchange(heard, {}).str(), message) << PrintToString(packet);
  }
}

// The reply's second entry begins where a delivery does, and looks like a render request.
TEST_F(Protocol, PacketThatLostADeliveryIsLetGoToItsEnd) {
  basics::Bytes reply = Build().u16(packet::kRenderReply).u16(packet::kSeveral).u16(1).u32(5000);
  reply.resize(reply.size() + 5000, 'x');
  const std::size_t second = reply.size();
  for (const unsigned char byte : cut(packet::render(1), 6)) reply.push_back(byte);
  reply.resize(reply.size() + 0x10000 + 2);
  const basics::ByteView view = reply;
  const basics::Bytes lost = view.from(10).first(5000).copy();

  EXPECT_EQ(deliver(view.first(10).copy()).first, ProtocolError::Incomplete);
  with_largest_allocation(
      4000, [&] { EXPECT_THAT(deliver(lost), Pair(ProtocolError::ReadFailed, "lost reply 1;")); });
  EXPECT_THAT(deliver(view.from(second).first(1000).copy()), Pair(ProtocolError::ReadFailed, ""));
  EXPECT_THAT(deliver(view.from(second + 1000).copy()), Pair(ProtocolError::ReadFailed, ""));
  EXPECT_THAT(deliver(build_render(1_host)), Pair(std::error_code(), "render 1;"));
}

TEST_F(Protocol, WritingResumesWhereTheWriterStopped) {
  protocol.queue_place({});
  protocol.queue_render_reply(1_host, standin::noise(2490));
  std::vector<std::size_t> offered;
  standin::Build written;
  // Each writer takes at most that much of the chunk it is offered.
  const auto write_taking = [&](std::size_t limit) {
    return protocol.write_next_chunk([&](basics::ByteView chunk) {
      offered.push_back(chunk.size());
      written.add({chunk.data(), std::min(limit, chunk.size())});
      return limit;
    });
  };
  EXPECT_FALSE(write_taking(500));
  EXPECT_EQ(write_taking(0), ProtocolError::ReadFailed);
  EXPECT_FALSE(write_taking(9999));
  EXPECT_FALSE(write_taking(9999));
  EXPECT_EQ(write_taking(1), ProtocolError::NoData) << "everything was written";
  EXPECT_THAT(offered, ElementsAre(1020, 1020, 1020, 980));
  EXPECT_EQ(written, build_render_reply(1_host, standin::noise(2490)));
}

// While the host writes nothing, only the newest offer waits, and all else keeps to the queue's bounds.
// The two drivers read names by rules of their own: a row for each value of each rule.
TEST(Registration, NamesAreReadByTheRulesTheyAreGiven) {
  constexpr NameRules kChannel{};
  constexpr NameRules kUpToFirstNul{.end = NameRules::End::FirstNul};
  constexpr NameRules kWholeOnly{.needs_terminator = true};
  const auto one_name = [](std::string_view data, bool terminated) {
    Build packet = std::move(Build().u16(packet::kRegister).u16(0).u16(0xC001).u32(data.size()));
    packet.add(basics::Bytes(data.begin(), data.end()));
    if (terminated) packet.u16(0);
    return basics::Bytes(packet);
  };
  using namespace std::string_view_literals;
  const std::tuple<basics::Bytes, NameRules, std::optional<std::string>> rows[] = {
      {one_name("ab\0"sv, true), kChannel, "ab"},
      {one_name("ab\0"sv, true), kUpToFirstNul, "ab"},
      {one_name("ab", true), kChannel, std::nullopt},
      {one_name("ab", true), kUpToFirstNul, "ab"},
      {one_name("a\0b"sv, true), kChannel, std::nullopt},
      {one_name("a\0b"sv, true), kUpToFirstNul, "a"},
      {one_name("", true), kChannel, std::nullopt},
      {one_name("", true), kUpToFirstNul, ""},
      {one_name("ab\0"sv, false), kChannel, "ab"},
      {one_name("ab\0"sv, false), kWholeOnly, std::nullopt},
      {one_name("ab\0"sv, true), kWholeOnly, "ab"},
  };
  for (const auto& [bytes, rules, name] : rows) {
    const auto read = read_registration(bytes, rules);
    if (name) {
      EXPECT_THAT(read, Optional(ElementsAre(FieldsAre(0xC001_host, *name)))) << PrintToString(bytes);
    } else {
      EXPECT_EQ(read, std::nullopt) << PrintToString(bytes);
    }
  }
}

// The same rows, in the same order, answer by each driver's rule: which row wins, before and after one
// host id goes.
TEST(FormatIdMap, EachDriverHasItsRowThatWins) {
  const auto look = [](const FormatIdMap& map) {
    return std::tuple(map.to_desktop(0xC005_host), map.to_host(0xC100), map.to_host(0xC200));
  };
  const std::tuple<RowWins, std::tuple<FormatId, HostFormatId, HostFormatId>,
                   std::tuple<FormatId, HostFormatId, HostFormatId>, std::size_t>
      rows[] = {
          {RowWins::First, {0xC100, 0xC005_host, 0xC005_host}, {0, 0xC002_host, HostFormatId{}}, 3},
          {RowWins::LatestAndLowest, {0xC200, 0xC002_host, 0xC005_host}, {0, 0xC002_host, HostFormatId{}}, 2},
      };
  for (const auto& [rule, before, after, kept] : rows) {
    FormatIdMap map(rule);
    map.add(0xC005_host, 0xC100);
    map.add(0xC002_host, 0xC100);
    map.add(0xC005_host, 0xC200);
    EXPECT_EQ(look(map), before);
    EXPECT_THAT(map.rows(), SizeIs(kept));
    EXPECT_EQ(map.to_desktop(0xC007_host), 0);
    map.remove(0xC005_host);
    EXPECT_EQ(look(map), after);
    map.set_enabled(false);
    EXPECT_EQ(map.to_desktop(0xC007_host), 0xC007) << "off, ids pass unchanged";
    EXPECT_EQ(map.to_host(0xC100), 0xC100_host);
  }
}

TEST(SendQueue, HoldsTheNewestOfferAndOnlySoMuchElse) {
  using Queued = SendQueue::Queued;
  SendQueue queue;
  const basics::Bytes render = build_render(1_host);
  const basics::Bytes large(SendQueue::kMostBytes - 12);
  EXPECT_EQ(queue.push(build_place(host_ids({1}))), Queued::First);
  EXPECT_EQ(queue.push(large), Queued::Behind);
  EXPECT_EQ(queue.push(render), Queued::Behind);
  EXPECT_EQ(queue.push(render), Queued::Refused) << "it holds 64 MiB";
  EXPECT_EQ(queue.push(build_place(host_ids({2}))), Queued::Behind);
  EXPECT_EQ(queue.push(build_place(host_ids({3}))), Queued::Behind);

  std::vector<basics::Bytes> written;
  const auto write_all = [&] {
    while (!queue.write_next_chunk(SIZE_MAX, [&](basics::ByteView chunk) {
      written.push_back(chunk.copy());
      return chunk.size();
    })) {
    }
  };
  write_all();
  EXPECT_THAT(written, ElementsAre(build_place(host_ids({3})), large, render));

  written.clear();
  for (std::size_t packet = 0; packet < SendQueue::kMostPackets; ++packet)
    EXPECT_NE(queue.push(render), Queued::Refused);
  EXPECT_EQ(queue.push(render), Queued::Refused) << "it holds 32 packets";
  EXPECT_EQ(queue.push(build_place(host_ids({4}))), Queued::Behind);
  write_all();
  EXPECT_THAT(written, SizeIs(SendQueue::kMostPackets + 1));
}

struct Surroundings : ByteChannel, IRemoteSessionListener {
  void setDataHandler(std::function<void(const basics::ByteView&)>) override {}
  std::error_code write(const basics::ByteView& data) override {
    return written = data.copy(), std::error_code();
  }
  void requestWriteReady() override { poll(); }
  void setReadyToWrite(std::function<void()> handler) override { poll = std::move(handler); }
  void remote_session_open_clipboard(RemoteSession&, std::uint16_t,
                                     std::shared_ptr<IClipboardConfig>) override {}
  void remote_session_close_clipboard(RemoteSession&) override { ADD_FAILURE() << "it never opened"; }
  void remote_session_receiving_data(RemoteSession&, std::uint64_t, std::uint64_t) override {}

  std::function<void()> poll;
  basics::Bytes written;
};

TEST(RemoteSession, SendsNothingOnceStopped) {
  Surroundings surroundings;
  Statistics statistics;
  RemoteSession session(surroundings, surroundings, statistics);
  session.stop();
  session.send_place(host_ids({1}));
  session.send_place_failure(true);
  session.send_render(1_host);
  session.send_render_reply(1_host, basics::Bytes{'a'});
  session.send_render_failure(false);
  session.send_register_format_reply(host_ids({1}));
  EXPECT_THAT(surroundings.written, IsEmpty());
  std::ostringstream report;
  statistics.print(report);
  EXPECT_THAT(report.str(), HasSubstr("render_failures=0\n...... place_failures=0\n... Recv"));
}

TEST(RemoteSession, DataTooLongForAPacketIsARenderFailureAndIsCountedSo) {
  Surroundings surroundings;
  Statistics statistics;
  RemoteSession session(surroundings, surroundings, statistics);
  const unsigned char never_read = 0;
  session.send_render_reply(1_host, {&never_read, (1ULL << 32) + 1});
  EXPECT_EQ(surroundings.written, packet::failure(packet::kRenderReply, true));

  statistics.render_reply_received(13_host, 100);
  for (int i = 0; i <= 65536; ++i) statistics.place_received(13_host);
  std::ostringstream report;
  statistics.print(report);
  EXPECT_EQ(report.str(),
            "Statistics:\n... total_bytes_sent=0\n... total_bytes_recv=100\n"
            "... Sent:\n...... render_failures=1\n...... place_failures=0\n"
            "... Recv:\n...... format=13 render_requests=0 render_data_size=100 place_requests=1 "
            "place_data_size=0\n"
            "...... render_failures=0\n...... place_failures=0\n");
}

}  // namespace
}  // namespace clip::proto
