#include "crosssession/frame_assembler.h"
#include "fuzzing.h"

namespace clip {
namespace {

// Whatever parses must come out the same when it is written and parsed again.
template <typename Body>
void parse_as(const NpMessage& message) {
  if (message.command() != Body::kCommand) return;
  IoData written;
  try {
    written = serialize(parse<Body>(message));
  } catch (const std::runtime_error&) {
    return;
  }
  check(serialize(parse<Body>(NpMessage(written))) == written);
}

template <typename... Bodies>
void parse_as_any(const NpMessage& message) {
  (parse_as<Bodies>(message), ...);
}

}  // namespace
}  // namespace clip

void fuzz(basics::ByteView input) {
  using namespace clip;
  FrameAssembler assembler;
  try {
    for_each_piece(input, [&](const basics::Bytes& piece) {
      std::copy(piece.begin(), piece.end(), assembler.room().begin());
      assembler.commit(piece.size());
      while (const std::optional<NpMessage> message = assembler.next()) {
        parse_as_any<NpPlaceMessage, NpFetchMessage, NpFetchReplyMessage, NpCancelMessage,
                     NpStreamGetDataMessage, NpStreamGetDataReplyMessage, NpStreamCloseMessage,
                     NpStreamCloseReplyMessage, NpStreamOpenMessage, NpStreamOpenReplyMessage,
                     NpStreamReadMessage, NpStreamReadReplyMessage, NpStreamSeekMessage,
                     NpStreamSeekReplyMessage, NpStreamStatMessage, NpStreamStatReplyMessage>(*message);
      }
    });
  } catch (const std::runtime_error&) {
    // A bad header, which ends the connection.
  }
}
