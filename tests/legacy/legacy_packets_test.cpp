/*
 * Checks how legacy packets are read, gathered, walked and written. Packets are mostly built field
 * by field and given to the clip::proto reader and gatherer with the legacy settings. A
 * registration that is cut short gives nullopt rather than the names read so far, and a reply that
 * cannot be built becomes a failure packet.
 */
#include "legacy/legacy_packets.h"

#include "clip/proto/packet_gatherer.h"
#include "host/remote_session.h"
#include "scarce_memory.h"
#include "testing.h"

namespace {

namespace packet = standin::packet;
using clip::proto::PacketGatherer;
using standin::Build;
using standin::cut;

std::optional<std::vector<clip::proto::RegisteredName>> legacy_names(basics::ByteView packet) {
  return clip::proto::read_registration(packet, kLegacyNames);
}

constexpr clip::HostFormatId kHostText{CF_UNICODETEXT};

// A registration without flags.
Build registration() { return std::move(Build().u16(packet::kRegister).u16(0)); }

TEST(LegacyPackets, RegistrationIsTakenWholeOrNotAtAll) {
  // The length bounds a name and a zero inside ends it sooner: "ab" has none and is kept whole,
  // while the three bytes c, 0, d give "c".
  const basics::Bytes two = registration()
                                .u16(0xC002)
                                .u32(2)
                                .add(basics::Bytes{'a', 'b'})
                                .u16(0xC001)
                                .u32(3)
                                .add(basics::Bytes{'c', 0, 'd'})
                                .u16(0);
  EXPECT_THAT(legacy_names(two), Optional(ElementsAre(FieldsAre(clip::HostFormatId{0xC002}, "ab"),
                                                      FieldsAre(clip::HostFormatId{0xC001}, "c"))));
  EXPECT_THAT(legacy_names(registration().u16(0)), Optional(IsEmpty()));
  const basics::Bytes unended = registration().u16(0xC001).u32(1).add(basics::Bytes{'a'});
  // In turn: a cut header, half a terminator, no terminator, a second id without its length, and a
  // length far beyond the one byte that follows.
  const basics::Bytes bad[] = {cut(registration(), 3), cut(registration().u16(0), 5), unended,
                               Build().add(unended).u16(0xC002),
                               registration().u16(0xC001).u32(0xFFFFFFFF).add(basics::Bytes{'a'}).u16(0)};
  for (const basics::Bytes& each : bad) {
    EXPECT_EQ(legacy_names(each), std::nullopt) << PrintToString(each);
  }
}

// Its registration is whole only with the terminator, which a delivery between two entries has not brought.
TEST(LegacyPackets, RegistrationWaitsForItsTerminator) {
  PacketGatherer gatherer(kLegacyGathering);
  const basics::Bytes entry = registration().u16(0xC001).u32(2).add(standin::text("a"));
  EXPECT_EQ(gatherer.add(entry), PacketGatherer::Outcome::Waiting);
  // One zero is only half of the 16-bit id 0 that ends the list.
  EXPECT_EQ(gatherer.add(basics::Bytes{0}), PacketGatherer::Outcome::Waiting);
  EXPECT_EQ(gatherer.add(Build().add(basics::Bytes{0}).u16(packet::kRender)), PacketGatherer::Outcome::Whole)
      << "the terminator's last byte, and the beginning of the next packet";
  EXPECT_THAT(legacy_names(gatherer.packet()),
              Optional(ElementsAre(FieldsAre(clip::HostFormatId{0xC001}, "a"))));
}

TEST(LegacyPackets, EntryWalkEndsAtACutHeadOrAfterEmptyData) {
  const auto count = [](const basics::Bytes& packet) {
    int entries = 0;
    for_each_placed_entry(packet, *clip::proto::read_header(packet),
                          [&](const clip::proto::Entry&) { return ++entries, true; });
    return entries;
  };
  EXPECT_EQ(count(cut(packet::place({1, 13}), 14)), 1);
  // The first entry, id 1, has length 0, so the walk stops there and id 7 is not counted although
  // its byte is present.
  EXPECT_EQ(count(Build()
                      .u16(packet::kRenderReply)
                      .u16(packet::kSeveral)
                      .u16(1)
                      .u32(0)
                      .u16(7)
                      .u32(1)
                      .add(basics::Bytes{'a'})
                      .u16(0)),
            1);
}

TEST(LegacyPackets, ReplyThatCannotBeMadeIsAFailure) {
  EXPECT_EQ(pack_render_reply(kHostText, basics::Bytes{'a', 'b'}),
            packet::render_reply(CF_UNICODETEXT, basics::Bytes{'a', 'b'}));
  const unsigned char never_read = 0;
  const basics::Bytes failure = packet::failure(packet::kRenderReply, false);
  // Ten bytes of head, two each for type, flags and id and four for the length, would bring this
  // size to exactly 2^32. Only one byte is really there, so the size must be refused before the
  // data is read.
  EXPECT_EQ(pack_render_reply(kHostText, {&never_read, 0xFFFFFFFF - 9}), failure);
  const basics::Bytes data(5000, 'x');
  // The data is allocated before the limit applies, so what fails is the reply, which needs over
  // 5000 bytes.
  with_largest_allocation(4000, [&] { EXPECT_EQ(pack_render_reply(kHostText, data), failure); });
}

}  // namespace
