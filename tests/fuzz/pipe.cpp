// Frames, in reads of any size a pipe gives, through the assembler and the body parsers. Half the inputs
// are taken as bytes; the other half describe frames that are written here from the wire format, apart
// from the driver's writers, and must come back one by one with the fields they were written with.

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>
#include <random>

#include "crosssession/frame_assembler.h"
#include "fuzzing.h"

namespace clip {
namespace {

using basics::Bytes;

// A frame parsed as the body its command names and written again, or nothing when it does not parse.
template <typename Body>
std::optional<IoData> written_again(const NpMessage& message) {
  if (message.command() != Body::kCommand) return std::nullopt;
  try {
    return serialize(parse<Body>(message));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<IoData> written_again_as_any(const NpMessage& message) {
  constexpr std::optional<IoData> (*kBodies[])(const NpMessage&) = {
      written_again<NpPlaceMessage>,         written_again<NpFetchMessage>,
      written_again<NpFetchReplyMessage>,    written_again<NpCancelMessage>,
      written_again<NpStreamGetDataMessage>, written_again<NpStreamGetDataReplyMessage>,
      written_again<NpStreamCloseMessage>,   written_again<NpStreamCloseReplyMessage>,
      written_again<NpStreamOpenMessage>,    written_again<NpStreamOpenReplyMessage>,
      written_again<NpStreamReadMessage>,    written_again<NpStreamReadReplyMessage>,
      written_again<NpStreamSeekMessage>,    written_again<NpStreamSeekReplyMessage>,
      written_again<NpStreamStatMessage>,    written_again<NpStreamStatReplyMessage>};
  for (const auto body : kBodies) {
    if (std::optional<IoData> written = body(message)) return written;
  }
  return std::nullopt;
}

// Whatever parses must come out the same when it is written and parsed again.
void parse_as_any(const NpMessage& message) {
  if (const std::optional<IoData> written = written_again_as_any(message))
    check(written_again_as_any(NpMessage(*written)) == written);
}

void take_bytes(basics::ByteView input) {
  FrameAssembler assembler;
  try {
    for_each_piece(input, [&](const Bytes& piece) {
      std::copy(piece.begin(), piece.end(), assembler.room().begin());
      assembler.commit(piece.size());
      while (const std::optional<NpMessage> message = assembler.next()) {
        parse_as_any(*message);
      }
    });
  } catch (const std::runtime_error&) {
    // A bad header, which ends the connection.
  }
}

// One frame as it was written: its command, and how to check what was parsed of it.
struct Sent {
  std::uint32_t command;
  std::function<void(const NpMessage&)> check_body;
};

class Frames {
 public:
  explicit Frames(FuzzedDataProvider& input)
      : input_(input), random_(input.ConsumeIntegral<std::uint32_t>()) {}

  std::vector<Sent> write(Bytes& stream) {
    std::vector<Sent> sent;
    while (input_.remaining_bytes() > 0 && stream.size() < kMostTraffic) sent.push_back(next(stream));
    return sent;
  }

  std::size_t read_size() { return 1 + draw() % (draw() % 2 ? 16 : FrameAssembler::kLargestTransfer); }

 private:
  static constexpr std::size_t kMostTraffic = 4 << 20;

  // How long the fields of each body are that holds no list, and whether a raw block ends it.
  struct Shape {
    NpCommand command;
    std::size_t fixed;
    bool raw;
  };
  static constexpr Shape kShapes[] = {
      {NpCommand::FETCH_REQUEST, 2, false},         {NpCommand::FETCH_REPLY, 6, true},
      {NpCommand::CANCEL_REQUEST, 2, false},        {NpCommand::STREAM_GET_DATA, 28, false},
      {NpCommand::STREAM_GET_DATA_REPLY, 24, true}, {NpCommand::STREAM_CLOSE, 12, false},
      {NpCommand::STREAM_CLOSE_REPLY, 16, false},   {NpCommand::STREAM_OPEN, 8, true},
      {NpCommand::STREAM_OPEN_REPLY, 20, false},    {NpCommand::STREAM_READ, 16, false},
      {NpCommand::STREAM_READ_REPLY, 20, true},     {NpCommand::STREAM_SEEK, 24, false},
      {NpCommand::STREAM_SEEK_REPLY, 24, false},    {NpCommand::STREAM_STAT, 16, false},
      {NpCommand::STREAM_STAT_REPLY, 16, true},
  };

  Sent next(Bytes& stream) {
    frame_.clear();
    switch (input_.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        // The ids travel in 32 bits, of which the low 16 count.
        std::vector<FormatList> lists(2);
        for (FormatList& list : lists) {
          const auto count = input_.ConsumeIntegralInRange<std::uint32_t>(0, 300);
          put32(frame_, count);
          for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t id = draw();
            put32(frame_, id);
            list.push_back(static_cast<FormatId>(id));
          }
        }
        return end(stream, NpCommand::PLACE_REQUEST, [lists](const NpMessage& message) {
          const NpPlaceMessage place = parse<NpPlaceMessage>(message);
          check(place.formats == lists[0] && place.second_formats == lists[1]);
        });
      }
      case 1: {
        const auto format = static_cast<FormatId>(draw());
        const auto status = static_cast<std::int32_t>(draw());
        put16(frame_, format);
        put32(frame_, static_cast<std::uint32_t>(status));
        const Bytes raw = raw_block();
        return end(stream, NpCommand::FETCH_REPLY, [=](const NpMessage& message) {
          const NpFetchReplyMessage reply = parse<NpFetchReplyMessage>(message);
          check(reply.format == format && reply.status == status && reply.raw.copy() == raw);
        });
      }
      case 2: {
        const std::uint32_t res = draw(), seq = draw();
        const std::uint64_t sid = std::uint64_t{draw()} << 32 | draw();
        put32(frame_, res), put32(frame_, seq), put32(frame_, static_cast<std::uint32_t>(sid)),
            put32(frame_, static_cast<std::uint32_t>(sid >> 32));
        put32(frame_, 0);
        const Bytes raw = raw_block();
        return end(stream, NpCommand::STREAM_READ_REPLY, [=](const NpMessage& message) {
          const NpStreamReadReplyMessage reply = parse<NpStreamReadReplyMessage>(message);
          check(reply.res == static_cast<std::int32_t>(res) && reply.seq == seq && reply.sid == sid &&
                reply.len == 0 && reply.raw.copy() == raw);
        });
      }
      case 3: {
        // Any other body, its fields filled by chance and its raw block as long as it says. Parsed and
        // written again, it must give back the very bytes that were sent.
        const Shape shape = kShapes[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kShapes) - 1)];
        for (std::size_t i = 0; i < shape.fixed; ++i) frame_.push_back(static_cast<unsigned char>(draw()));
        if (shape.raw) static_cast<void>(raw_block());
        Bytes frame;
        put32(frame, static_cast<std::uint32_t>(8 + frame_.size()));
        put32(frame, static_cast<std::uint32_t>(shape.command));
        frame.insert(frame.end(), frame_.begin(), frame_.end());
        return end(stream, shape.command,
                   [frame](const NpMessage& message) { check(written_again_as_any(message) == frame); });
      }
      default: {
        // Any command with any body, which must come out the same if it parses.
        const auto command = static_cast<NpCommand>(input_.ConsumeIntegralInRange<std::uint32_t>(
            0, static_cast<std::uint32_t>(NpCommand::STREAM_STAT_REPLY)));
        const Bytes body = input_.ConsumeBytes<unsigned char>(input_.ConsumeIntegralInRange(0, 64));
        frame_.insert(frame_.end(), body.begin(), body.end());
        return end(stream, command, parse_as_any);
      }
    }
  }

  // Ends the body with the raw fields and as many bytes as they say; the offset is where those begin.
  Bytes raw_block() {
    Bytes raw(draw() % 2 ? draw() % 16 : draw() % 200'000);
    for (unsigned char& byte : raw) byte = static_cast<unsigned char>(draw());
    put32(frame_, static_cast<std::uint32_t>(8 + frame_.size() + 8));
    put32(frame_, static_cast<std::uint32_t>(raw.size()));
    frame_.insert(frame_.end(), raw.begin(), raw.end());
    return raw;
  }

  Sent end(Bytes& stream, NpCommand command, std::function<void(const NpMessage&)> check_body) {
    Bytes head;
    put32(head, static_cast<std::uint32_t>(8 + frame_.size()));
    put32(head, static_cast<std::uint32_t>(command));
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), frame_.begin(), frame_.end());
    return {static_cast<std::uint32_t>(command), std::move(check_body)};
  }

  std::uint32_t draw() { return static_cast<std::uint32_t>(random_()); }

  FuzzedDataProvider& input_;
  std::mt19937 random_;
  Bytes frame_;  // The body of the frame being written.
};

void take_frames(basics::ByteView input) {
  FuzzedDataProvider provider(input.data(), input.size());
  Frames frames(provider);
  Bytes stream;
  const std::vector<Sent> sent = frames.write(stream);

  FrameAssembler assembler;
  std::size_t received = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t size = std::min(frames.read_size(), stream.size() - at);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), size, assembler.room().begin());
    assembler.commit(size);
    at += size;
    while (const std::optional<NpMessage> message = assembler.next()) {
      check(received < sent.size() &&
            static_cast<std::uint32_t>(message->command()) == sent[received].command);
      if (sent[received].check_body) sent[received].check_body(*message);
      ++received;
    }
  }
  check(received == sent.size());
}

}  // namespace
}  // namespace clip

void fuzz(basics::ByteView input) {
  if (input.empty()) return;
  if (input[0] % 2) return clip::take_frames(input.from(1));
  clip::take_bytes(input.from(1));
}
