#include <sstream>

#include "clip/remote_session.h"
#include "scarce_memory.h"
#include "testing.h"

namespace clip::proto {
namespace {

using standin::hex;

// Writes down what the engine hears.
class Protocol : public Test, public ClipboardProtocolHandler {
 protected:
  void handle_version(ClipboardProtocol& engine, VersionRange) override {
    heard << "version " << engine.version() << ';';
  }
  void handle_place(ClipboardProtocol&, const FormatList& ids) override {
    heard << "place " << PrintToString(ids) << ';';
  }
  void handle_place_failure(ClipboardProtocol&, bool detail) override {
    heard << "no place " << detail << ';';
  }
  void handle_render(ClipboardProtocol&, FormatId id) override {
    id == 666 ? throw std::exception() : heard << "render " << id << ';';
  }
  void handle_render_failure(ClipboardProtocol&, bool detail) override {
    heard << "no reply " << detail << ';';
  }
  void handle_render_reply_lost(ClipboardProtocol&, std::optional<FormatId> first) override {
    heard << "lost reply " << first.value_or(0) << ';';
  }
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

  std::pair<int, std::string> deliver(const basics::Bytes& bytes) {
    const int error = protocol.on_data(bytes).value();
    return {error, std::exchange(heard, {}).str()};
  }

  std::ostringstream heard;
  ClipboardProtocol protocol{*this};
};

TEST_F(Protocol, EachDeliveryGivesItsMessageOrItsError) {
  const std::tuple<const char*, int, const char*> deliveries[] = {
      {"01 00 01", 1, ""},
      {"01 00 01 00 09", 1, ""},
      {"01 00 08 00 09 00", 2, ""},
      {"01 00 00 00 00 00", 2, ""},
      {"01 00 01 00 09 00", 0, "version 7;"},
      {"02 00 00 00", 3, ""},
      {"0B 00 00 00", 3, ""},
      {"03 00 00 00", 0, "place {};"},
      {"03 00 0C 00", 0, "no place 1;"},
      {"03 00 01 00 01 00 00 00 00 00 0D 00 00 00 00 00", 0, "place { 1 };"},
      {"03 00 03 00 01 00 FF FF FF FF 01 00 00 00 00 00 00 00 01", 0, "place { 1, 1 };"},
      {"03 00 02 00 01 00 01 00 00 00 61 0D 00 00 00 00 00 00 00", 0, "place { 1, 13 };"},
      {"04 00 00 00 0D 00 00", 1, ""},
      {"04 00 00 00 0D 00 00 00 04 00 00 00 01 00 00 00", 0, "render 13;"},
      {"05 00 04 00", 0, "no reply 0;"},
      {"05 00 02 00 01 00 01 00 00 00 61 01 00 01 00 00 00 62 00 00", 0, "10/20;1=a;"},
      // One reply in three deliveries, the first ending inside the entry's head.
      {"05 00 00 00 01 00 03", 4, "7/7;"},
      {"00 00 00 61", 4, "1/11;"},
      {"62 63", 0, "3/13;1=abc;"},
      {"08 00 00 00 00 00 00 00 00", 1, ""},
      {"08 00 01 00 01 00 02 00 00 00 61 00 02 00 01 00 00 00 62", 7, ""},
      {"08 00 00 00 01 00 00 00 00 00", 7, ""},
      {"08 00 01 00 01 00 02 00 00 00 61 00 02 00 02 00 00 00 62", 4, ""},
      {"00", 0, "1 is a;2 is b;"},
      {"0A 00 30 00 02 00 02 00 00", 1, ""},
      {"0A 00 30 00 02 00 02 00 00 00 7B 5D", 0, ""},
      {"0A 00 30 00 02 00 02 00 00 00 7B 7D", 0, "config;"},
  };
  for (const auto& [delivery, error, message] : deliveries)
    EXPECT_THAT(deliver(hex(delivery)), Pair(error, message)) << delivery;
  EXPECT_EQ(make_error_code(ProtocolError::UnsupportedVersion).message(), "Unsupported porotocol version");
}

TEST_F(Protocol, HandlerThatThrowsEndsItsPacket) {
  EXPECT_THROW(deliver(build_render(666)), std::exception);
  EXPECT_THAT(deliver(build_render(1)), Pair(0, "render 1;"));
}

// Each row is one packet and the sizes of the deliveries it comes in, followed by a render request that
// is heard only when the packet has ended; otherwise it is read as part of the packet.
TEST_F(Protocol, PacketEndsAtItsTerminatorOrWhereItsHeadSays) {
  const std::tuple<const char*, std::vector<std::size_t>, const char*> cases[] = {
      // Several entries promise a 0, which may come one or two bytes into a head, or after a whole entry.
      {"03 00 03 00 01 00 00 00 00 00 0D 00 00 00 00 00 00 00", {11, 1, 6}, "place { 1, 13 };render 7;"},
      {"03 00 03 00 01 00 00 00 00 00 0D 00 00 00 00 00 00 00", {12, 6}, "place { 1, 13 };render 7;"},
      {"03 00 03 00 01 00 00 00 00 00 0D 00 00 00 00 00 00 00", {10, 6, 1, 1}, "place { 1, 13 };render 7;"},
      {"03 00 03 00 01 00 00 00 00 00", {10}, "place { 1, 4 };"},
      {"08 00 02 00 01 00 02 00 00 00 61 00 02 00 02 00 00 00 62 00 00 00",
       {12, 9, 1},
       "1 is a;2 is b;render 7;"},
      {"08 00 02 00 01 00 02 00 00 00 61 00", {12}, ""},
      // Without the promise a registration also ends between two entries, as a host without the 0 sends it.
      {"08 00 00 00 01 00 02 00 00 00 61 00 02 00 02 00 00 00 62 00", {13, 7}, "1 is a;2 is b;render 7;"},
      {"08 00 00 00 01 00 02 00 00 00 61 00 02 00 02 00 00 00 62 00", {12, 8}, "1 is a;render 7;"},
      // A single entry ends when it is whole; a reply of just its head waits for it.
      {"03 00 01 00 0D 00 00 00 00 00", {5, 5}, "place { 13 };render 7;"},
      {"05 00 00 00 01 00 02 00 00 00 61 62", {4, 2, 6}, "4/4;6/6;2/12;1=ab;render 7;"},
      {"03 00 00 00", {4}, "place {};render 7;"},
      // A configuration part is as long as its head says, even when that is longer than what came.
      {"0A 00 30 00 02 00 02 00 00 00 7B 7D", {11, 1}, "config;render 7;"},
      {"0A 00 30 00 02 00 02 00 00 00 7B 7D", {10, 2}, "config;render 7;"},
      {"0A 00 30 00 03 00 03 00 00 00 7B 7D", {12}, ""},
  };
  for (const auto& [digits, sizes, message] : cases) {
    ClipboardProtocol engine(*this);
    const basics::Bytes packet = hex(digits);
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      static_cast<void>(engine.on_data(basics::ByteView(packet).from(at).first(size)));
      at += size;
    }
    static_cast<void>(engine.on_data(build_render(7)));
    EXPECT_EQ(std::exchange(heard, {}).str(), message) << digits;
  }
}

// The reply's second entry begins where a delivery does, and looks like a render request.
TEST_F(Protocol, PacketThatLostADeliveryIsLetGoToItsEnd) {
  basics::Bytes reply = hex("05 00 02 00 01 00 88 13 00 00");
  reply.resize(reply.size() + 5000, 'x');
  const std::size_t second = reply.size();
  for (const unsigned char byte : hex("04 00 00 00 01 00")) reply.push_back(byte);
  reply.resize(reply.size() + 0x10000 + 2);
  const basics::ByteView view = reply;
  const basics::Bytes lost = view.from(10).first(5000).copy();

  EXPECT_EQ(deliver(view.first(10).copy()).first, 4);
  with_largest_allocation(4000, [&] { EXPECT_THAT(deliver(lost), Pair(6, "lost reply 1;")); });
  EXPECT_THAT(deliver(view.from(second).first(1000).copy()), Pair(6, ""));
  EXPECT_THAT(deliver(view.from(second + 1000).copy()), Pair(6, ""));
  EXPECT_THAT(deliver(build_render(1)), Pair(0, "render 1;"));
}

TEST_F(Protocol, WritingResumesWhereTheWriterStopped) {
  protocol.queue_place({});
  protocol.queue_render_reply(1, standin::noise(2490));
  std::vector<std::size_t> offered;
  standin::Build written;
  for (const auto& [taken, error] :
       {std::pair<std::size_t, int>{500, 0}, {0, 6}, {9999, 0}, {9999, 0}, {1, 5}}) {
    const std::size_t limit = taken;
    const auto writer = [&](basics::ByteView chunk) {
      offered.push_back(chunk.size());
      written.add({chunk.data(), std::min(limit, chunk.size())});
      return limit;
    };
    EXPECT_EQ(protocol.write_next_chunk(writer).value(), error);
  }
  EXPECT_THAT(offered, ElementsAre(1020, 1020, 1020, 980));
  EXPECT_EQ(written, build_render_reply(1, standin::noise(2490)));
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
  void remote_session_update_format_map(const FormatMap&) override {}

  std::function<void()> poll;
  basics::Bytes written;
};

TEST(RemoteSession, SendsNothingOnceStopped) {
  Surroundings surroundings;
  Statistics statistics;
  RemoteSession session(surroundings, surroundings, statistics);
  session.stop();
  session.send_place({1});
  session.send_place_failure(true);
  session.send_render(1);
  session.send_render_reply(1, hex("61"));
  session.send_render_failure(false);
  session.send_register_format_reply({1});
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
  session.send_render_reply(1, {&never_read, (1ULL << 32) + 1});
  EXPECT_EQ(surroundings.written, hex("05 00 0C 00"));

  statistics.render_reply_received(13, 100);
  for (int i = 0; i <= 65536; ++i) statistics.place_received(13);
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
