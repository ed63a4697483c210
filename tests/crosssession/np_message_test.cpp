/*
 * Checks the pipe's message format from both directions: messages are serialized and compared with
 * frames built by hand, and damaged frames are parsed to see which check stops them. A frame
 * starts with its total size and its command, four bytes each, and the fields follow from offset
 * 8. The last test joins several frames into one stream and cuts it into pieces, from which the
 * assembler has to recover the same messages.
 */
#include "crosssession/np_message.h"

#include "client/pipe_peer.h"
#include "crosssession/frame_assembler.h"
#include "testing.h"

namespace clip {
namespace {

using namespace standin;

// Each is the message and the frame that a peer reads, written field by field.
TEST(NpMessage, FramesAreLaidOutByteForByte) {
  const basics::Bytes two{0xAA, 0xBB};
  // A list is its count and then its entries, so {1, 13} becomes 2, 1, 13 and the empty list after
  // it a single 0. Neighbouring fields of one width get different values, as in the stat reply's 1
  // and 2, so that a swap shows.
  const std::pair<IoData, basics::Bytes> cases[] = {
      {serialize(NpPlaceMessage{{1, 13}, {}}), frame(kPlace, Build().u32(2).u32(1).u32(13).u32(0))},
      {serialize(NpFetchReplyMessage{13, 105, {}}), frame(kFetchReply, Build().u16(13).u32(105), {})},
      {serialize(NpStreamGetDataMessage{1, 2, 3, 4, 5, 6}),
       frame(kGetData, Build().u32(1).u64(2).u32(3).u32(4).u32(5).u32(6))},
      {serialize(NpStreamGetDataReplyMessage{1, 2, 3, 4, 5, two}),
       frame(kGetDataReply, Build().u32(1).u32(2).u64(3).u32(4).u32(5), two)},
      {serialize(NpStreamCloseMessage{1, 2}), frame(kClose, Build().u32(1).u64(2))},
      {serialize(NpStreamCloseReplyMessage{1, 2, 3}), frame(kCloseReply, Build().u32(1).u32(2).u64(3))},
      {serialize(NpStreamOpenMessage{1, 2, two}), frame(kOpen, Build().u32(1).u32(2), two)},
      {serialize(NpStreamOpenReplyMessage{1, 2, 3, 4}),
       frame(kOpenReply, Build().u32(1).u32(2).u32(3).u64(4))},
      {serialize(NpStreamReadMessage{5, 7, 100}), frame(kRead, Build().u32(5).u64(7).u32(100))},
      {serialize(NpStreamReadReplyMessage{1, 2, 3, 0, two}),
       frame(kReadReply, Build().u32(1).u32(2).u64(3).u32(0), two)},
      {serialize(NpStreamSeekMessage{1, 2, 2, -2}),
       frame(kSeek, Build().u32(1).u64(2).u32(2).u64(static_cast<std::uint64_t>(-2)))},
      {serialize(NpStreamSeekReplyMessage{1, 2, 3, 4}),
       frame(kSeekReply, Build().u32(1).u32(2).u64(3).u64(4))},
      {serialize(NpStreamStatMessage{1, 2, 3}), frame(kStat, Build().u32(1).u64(2).u32(3))},
      {serialize(NpStreamStatReplyMessage{1, 2, 3, two}),
       frame(kStatReply, Build().u32(1).u32(2).u64(3), two)},
  };
  for (const auto& [serialized, expected] : cases) EXPECT_EQ(serialized, expected);
}

template <typename Body>
std::string complaint_about(const IoData& frame) {
  try {
    // A frame that parses gives its description instead, so the same helper also serves for the
    // good frame.
    return describe(parse<Body>(NpMessage(frame)));
  } catch (const std::exception& exception) {
    return exception.what();
  }
}

TEST(NpMessage, SaysWhatIsWrongWithAFrame) {
  const IoData seek = serialize(NpStreamSeekMessage{1, 2, 0, -3});
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(seek),
            "NpMessage: cmd=STREAM_SEEK, seq=1, sid=2, off=0, dis=-3");
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(cut(seek, 7)),
            "Missing Deserialize data: size=7, off=0, sz=8");
  // The size field still says 32 here, which the 31 bytes contradict. Further down the field is
  // patched to 31 as well, so that check passes and the body is found short: 8 + 24 is 32.
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(cut(seek, 31)), "Invalid IoData size, wrong message length");
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(patched(seek, 4, kFirstInvalid)),
            "Invalid NpCommand, bad value");
  // A valid command of another message type is refused just like an unknown one.
  EXPECT_EQ(complaint_about<NpStreamSeekReplyMessage>(seek), "Invalid NpCommand, bad value");
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(patched(cut(seek, 31), 0, 31)),
            "Missing NpStreamSeekMessage data: size=31, off=8, sz=24");
  // The count at offset 8 claims 0x40000001 entries of four bytes, which is 4294967300. In 32 bits
  // that would wrap to 4 and fit the 16 bytes of the frame, so the size must be computed in a
  // wider type.
  EXPECT_EQ(complaint_about<NpPlaceMessage>(patched(serialize(NpPlaceMessage{}), 8, 0x40000001)),
            "Missing NpPlaceMessage data: size=16, off=12, sz=4294967300");

  const IoData reply = serialize(NpFetchReplyMessage{1, 0, standin::noise(9)});
  // The nine raw bytes start at 22, after the header (8), the fields (2 + 4) and the two words at
  // 14 and 18 (4 + 4). So 10 is one byte more than there is, and 21 lies one before the start.
  EXPECT_EQ(complaint_about<NpFetchReplyMessage>(patched(reply, 18, 10)), "Missing Raw Data");
  EXPECT_EQ(complaint_about<NpFetchReplyMessage>(patched(reply, 14, 21)), "Missing Raw Data");
  EXPECT_STREQ(tvlb::Win32Error(0x20004E21).what(), "Win32 error: 0x20004E21");
}

TEST(FrameAssembler, FindsTheFramesHoweverTheBytesAreCut) {
  const std::vector<basics::Bytes> sent{standin::noise(3), {}, standin::noise(70'000), standin::noise(1)};
  standin::Build stream;
  for (const basics::Bytes& data : sent) stream.add(serialize(NpFetchReplyMessage{1, 0, data}));

  // The first frame has 22 + 3 = 25 bytes, so a piece of 26 ends one byte into the second, and
  // pieces of 1 and 3 split even the size field. The piece of 65472 holds two whole frames and
  // part of the third, which is why next() is called until it has no more.
  for (const std::size_t piece : {1, 3, 4, 26, 65472}) {
    FrameAssembler assembler;
    std::vector<basics::Bytes> received;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t count = std::min(piece, stream.size() - at);
      // Nothing here compares the piece with the room, so room() has to offer at least 65472
      // bytes.
      std::copy_n(&stream[at], count, assembler.room().data());
      assembler.commit(count);
      while (const auto message = assembler.next())
        received.push_back(parse<NpFetchReplyMessage>(*message).raw.copy());
    }
    EXPECT_EQ(received, sent) << piece;
  }
}

}  // namespace
}  // namespace clip
