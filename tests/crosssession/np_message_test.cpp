#include "crosssession/np_message.h"

#include "crosssession/frame_assembler.h"
#include "testing.h"

namespace clip {
namespace {

using standin::cut;
using standin::hex;
using standin::patched;

TEST(NpMessage, FramesAreLaidOutByteForByte) {
  const basics::Bytes two{0xAA, 0xBB};
  const std::pair<IoData, const char*> cases[] = {
      {serialize(NpPlaceMessage{{1, 13}, {}}),
       "18 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 0D 00 00 00 00 00 00 00"},
      {serialize(NpFetchReplyMessage{13, 105, {}}),
       "16 00 00 00 04 00 00 00 0D 00 69 00 00 00 16 00 00 00 00 00 00 00"},
      {serialize(NpStreamGetDataMessage{1, 2, 3, 4, 5, 6}),
       "24 00 00 00 08 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 "
       "00 00 00"},
      {serialize(NpStreamGetDataReplyMessage{1, 2, 3, 4, 5, two}),
       "2A 00 00 00 09 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 04 00 00 00 05 00 00 00 28 "
       "00 00 00 02 00 00 00 AA BB"},
      {serialize(NpStreamCloseMessage{1, 2}), "14 00 00 00 0A 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00"},
      {serialize(NpStreamCloseReplyMessage{1, 2, 3}),
       "18 00 00 00 0B 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00"},
      {serialize(NpStreamOpenMessage{1, 2, two}),
       "1A 00 00 00 0C 00 00 00 01 00 00 00 02 00 00 00 18 00 00 00 02 00 00 00 AA BB"},
      {serialize(NpStreamOpenReplyMessage{1, 2, 3, 4}),
       "1C 00 00 00 0D 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 00 00 00 00"},
      {serialize(NpStreamReadMessage{5, 7, 100}),
       "18 00 00 00 0E 00 00 00 05 00 00 00 07 00 00 00 00 00 00 00 64 00 00 00"},
      {serialize(NpStreamReadReplyMessage{1, 2, 3, 0, two}),
       "26 00 00 00 0F 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 24 00 00 00 02 "
       "00 00 00 AA BB"},
      {serialize(NpStreamSeekMessage{1, 2, 2, -2}),
       "20 00 00 00 10 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 FE FF FF FF FF FF FF FF"},
      {serialize(NpStreamSeekReplyMessage{1, 2, 3, 4}),
       "20 00 00 00 11 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"},
      {serialize(NpStreamStatMessage{1, 2, 3}),
       "18 00 00 00 12 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00"},
      {serialize(NpStreamStatReplyMessage{1, 2, 3, two}),
       "22 00 00 00 13 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 20 00 00 00 02 00 00 00 AA "
       "BB"},
  };
  for (const auto& [frame, expected] : cases) EXPECT_EQ(frame, hex(expected));
}

template <typename Body>
std::string complaint_about(const IoData& frame) {
  try {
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
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(cut(seek, 31)), "Invalid IoData size, wrong message length");
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(patched(seek, 4, 20)), "Invalid NpCommand, bad value");
  EXPECT_EQ(complaint_about<NpStreamSeekReplyMessage>(seek), "Invalid NpCommand, bad value");
  EXPECT_EQ(complaint_about<NpStreamSeekMessage>(patched(cut(seek, 31), 0, 31)),
            "Missing NpStreamSeekMessage data: size=31, off=8, sz=24");
  EXPECT_EQ(complaint_about<NpPlaceMessage>(patched(serialize(NpPlaceMessage{}), 8, 0x40000001)),
            "Missing NpPlaceMessage data: size=16, off=12, sz=4294967300");

  const IoData reply = serialize(NpFetchReplyMessage{1, 0, standin::noise(9)});
  EXPECT_EQ(complaint_about<NpFetchReplyMessage>(patched(reply, 18, 10)), "Missing Raw Data");
  EXPECT_EQ(complaint_about<NpFetchReplyMessage>(patched(reply, 14, 21)), "Missing Raw Data");
  EXPECT_STREQ(tvlb::Win32Error(0x20004E21).what(), "Win32 error: 0x20004E21");
}

TEST(FrameAssembler, FindsTheFramesHoweverTheBytesAreCut) {
  const std::vector<basics::Bytes> sent{standin::noise(3), {}, standin::noise(70'000), standin::noise(1)};
  standin::Build stream;
  for (const basics::Bytes& data : sent) stream.add(serialize(NpFetchReplyMessage{1, 0, data}));

  for (const std::size_t piece : {1, 3, 4, 26, 65472}) {
    FrameAssembler assembler;
    std::vector<basics::Bytes> received;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t count = std::min(piece, stream.size() - at);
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
