#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "basics/byte_reader.h"
#include "basics/byte_writer.h"
#include "clip/proto/packets.h"

namespace tvlb {

class Win32Error : public std::exception {
 public:
  static constexpr std::uint32_t kReadPastEnd = 0x20004E21;

  explicit Win32Error(std::uint32_t code);
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace tvlb

// The frames that client processes exchange: u32 length of the whole, u32 command, then the body.
// Whatever cannot be parsed throws std::exception.
namespace clip {

using IoData = basics::Bytes;

enum class NpCommand : std::uint32_t {
  COMMAND_RESULT,
  PLACE_REQUEST,
  PLACE_REPLY,
  FETCH_REQUEST,
  FETCH_REPLY,
  CANCEL_REQUEST,
  CLEAR_REQUEST,
  RECEIVING_DATA,
  STREAM_GET_DATA,
  STREAM_GET_DATA_REPLY,
  STREAM_CLOSE,
  STREAM_CLOSE_REPLY,
  STREAM_OPEN,
  STREAM_OPEN_REPLY,
  STREAM_READ,
  STREAM_READ_REPLY,
  STREAM_SEEK,
  STREAM_SEEK_REPLY,
  STREAM_STAT,
  STREAM_STAT_REPLY,
  INVALID_COMMAND,
};

[[nodiscard]] const char* name_of(NpCommand command);

// A received frame with a checked header, and a cursor into its body. It does not own the bytes.
class NpMessage {
 public:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kRawFieldsSize = 8;

  explicit NpMessage(basics::ByteView frame);

  [[nodiscard]] NpCommand command() const { return command_; }

  void CheckAvailable(const char* name, std::uint64_t count) const;
  [[nodiscard]] basics::ByteView ExtractRawData();
  [[nodiscard]] FormatList extract_formats(const char* name);

  template <std::integral T>
  [[nodiscard]] T read() {
    if (!reader_.has(sizeof(T))) throw tvlb::Win32Error(tvlb::Win32Error::kReadPastEnd);
    return reader_.read<T>();
  }

 private:
  [[nodiscard]] std::size_t cursor() const { return size_ - reader_.rest().size(); }

  std::size_t size_;
  basics::ByteReader reader_;
  NpCommand command_ = NpCommand::INVALID_COMMAND;
};

// Each body names its fields in wire order, with their labels for the trace, and that one list serves
// writing, reading and printing. A member called raw is the byte string that ends the frame; in a parsed
// message it points into the frame.

struct NpPlaceMessage {
  static constexpr NpCommand kCommand = NpCommand::PLACE_REQUEST;
  static constexpr char kName[] = "NpPlaceMessage";
  FormatList formats;
  FormatList second_formats;
  void fields(auto&& each) { each("formats", formats), each("second", second_formats); }
};

struct NpPlaceReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::PLACE_REPLY;
  static constexpr char kName[] = "NpPlaceReplyMessage";
  void fields(auto&&) {}
};

struct NpFetchMessage {
  static constexpr NpCommand kCommand = NpCommand::FETCH_REQUEST;
  static constexpr char kName[] = "NpFetchMessage";
  FormatId format = 0;
  void fields(auto&& each) { each("format", format); }
};

struct NpFetchReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::FETCH_REPLY;
  static constexpr char kName[] = "NpFetchReplyMessage";
  FormatId format = 0;
  std::int32_t status = 0;  // The value of a std::errc.
  basics::ByteView raw;
  void fields(auto&& each) { each("format", format), each("status", status); }
};

struct NpCancelMessage {
  static constexpr NpCommand kCommand = NpCommand::CANCEL_REQUEST;
  static constexpr char kName[] = "NpCancelMessage";
  FormatId format = 0;
  void fields(auto&& each) { each("format", format); }
};

// In the stream messages, res is 0 for success and sid is the id that the owner's library gave out.

struct NpStreamGetDataMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_GET_DATA;
  static constexpr char kName[] = "NpStreamGetDataMessage";
  std::uint32_t seq = 0;
  std::uint64_t obj = 0;
  std::uint32_t ctx = 0;  // The kind of data,
  std::uint32_t sys = 0;  // its clipboard format,
  std::uint32_t ind = 0;  // index
  std::uint32_t tym = 0;  // and medium type.
  void fields(auto&& each) {
    each("seq", seq), each("obj", obj), each("ctx", ctx), each("sys", sys), each("ind", ind),
        each("tym", tym);
  }
};

struct NpStreamGetDataReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_GET_DATA_REPLY;
  static constexpr char kName[] = "NpStreamGetDataReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::uint64_t obj = 0;
  std::int32_t hr = 0;
  std::uint32_t tym = 0;
  basics::ByteView raw;
  void fields(auto&& each) {
    each("res", res), each("seq", seq), each("obj", obj), each("hr", hr), each("tym", tym);
  }
};

struct NpStreamCloseMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_CLOSE;
  static constexpr char kName[] = "NpStreamCloseMessage";
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  void fields(auto&& each) { each("seq", seq), each("sid", sid); }
};

struct NpStreamCloseReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_CLOSE_REPLY;
  static constexpr char kName[] = "NpStreamCloseReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  void fields(auto&& each) { each("res", res), each("seq", seq), each("sid", sid); }
};

struct NpStreamOpenMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_OPEN;
  static constexpr char kName[] = "NpStreamOpenMessage";
  std::uint32_t seq = 0;
  std::uint32_t ind = 0;
  basics::ByteView raw;  // A PyxStreamDescriptor.
  void fields(auto&& each) { each("seq", seq), each("ind", ind); }
};

struct NpStreamOpenReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_OPEN_REPLY;
  static constexpr char kName[] = "NpStreamOpenReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::int32_t cod = 0;  // The HRESULT of the opening.
  std::uint64_t sid = 0;
  void fields(auto&& each) { each("res", res), each("seq", seq), each("cod", cod), each("sid", sid); }
};

struct NpStreamReadMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_READ;
  static constexpr char kName[] = "NpStreamReadMessage";
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  std::uint32_t len = 0;
  void fields(auto&& each) { each("seq", seq), each("sid", sid), each("len", len); }
};

struct NpStreamReadReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_READ_REPLY;
  static constexpr char kName[] = "NpStreamReadReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  std::uint32_t len = 0;  // Always 0: the raw block says how much was read.
  basics::ByteView raw;
  void fields(auto&& each) { each("res", res), each("seq", seq), each("sid", sid), each("len", len); }
};

struct NpStreamSeekMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_SEEK;
  static constexpr char kName[] = "NpStreamSeekMessage";
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  std::uint32_t off = 0;  // The origin, of which one byte counts.
  std::int64_t dis = 0;
  void fields(auto&& each) { each("seq", seq), each("sid", sid), each("off", off), each("dis", dis); }
};

struct NpStreamSeekReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_SEEK_REPLY;
  static constexpr char kName[] = "NpStreamSeekReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  std::uint64_t pos = 0;
  void fields(auto&& each) { each("res", res), each("seq", seq), each("sid", sid), each("pos", pos); }
};

struct NpStreamStatMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_STAT;
  static constexpr char kName[] = "NpStreamStatMessage";
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  std::uint32_t flg = 0;
  void fields(auto&& each) { each("seq", seq), each("sid", sid), each("flg", flg); }
};

struct NpStreamStatReplyMessage {
  static constexpr NpCommand kCommand = NpCommand::STREAM_STAT_REPLY;
  static constexpr char kName[] = "NpStreamStatReplyMessage";
  std::int32_t res = 0;
  std::uint32_t seq = 0;
  std::uint64_t sid = 0;
  basics::ByteView raw;
  void fields(auto&& each) { each("res", res), each("seq", seq), each("sid", sid); }

  [[nodiscard]] std::uint64_t siz() const { return basics::read_at<std::uint64_t>(raw, 0); }
};

template <typename Body>
concept HasRawBlock = requires(Body body) {
  body.raw;
};

template <typename Field>
inline constexpr bool kIsFormatList = std::is_same_v<Field, FormatList>;

// Fills in the length. Throws std::length_error for a frame that it cannot describe.
[[nodiscard]] IoData Finalize(IoData head, std::size_t raw_length);

// The frame up to where its raw bytes begin.
template <typename Body>
[[nodiscard]] IoData serialize_head(Body body) {
  basics::ByteWriter writer;
  writer.u32(0).u32(static_cast<std::uint32_t>(Body::kCommand));
  body.fields([&]<typename Field>(const char*, const Field& field) {
    if constexpr (kIsFormatList<Field>) {
      writer.u32(static_cast<std::uint32_t>(field.size()));
      for (const FormatId id : field) writer.u32(id);
    } else {
      writer.write(field);
    }
  });
  if constexpr (HasRawBlock<Body>) {
    const auto raw_offset = static_cast<std::uint32_t>(writer.size() + NpMessage::kRawFieldsSize);
    return Finalize(writer.u32(raw_offset).u32(static_cast<std::uint32_t>(body.raw.size())).take(),
                    body.raw.size());
  }
  return Finalize(writer.take(), 0);
}

template <typename Body>
[[nodiscard]] IoData serialize(const Body& body) {
  IoData frame = serialize_head(body);
  if constexpr (HasRawBlock<Body>) frame.insert(frame.end(), body.raw.begin(), body.raw.end());
  return frame;
}

// Bytes behind the fields are let be, unless the body has a raw block.
template <typename Body>
[[nodiscard]] Body parse(NpMessage message) {
  if (message.command() != Body::kCommand) throw std::runtime_error("Invalid NpCommand, bad value");
  Body body;
  std::size_t fixed_part = 0;
  body.fields([&]<typename Field>(const char*, const Field&) {
    fixed_part += kIsFormatList<Field> ? 0 : sizeof(Field);
  });
  message.CheckAvailable(Body::kName, fixed_part);

  body.fields([&]<typename Field>(const char*, Field& field) {
    if constexpr (kIsFormatList<Field>) {
      field = message.extract_formats(Body::kName);
    } else {
      field = message.read<Field>();
    }
  });
  if constexpr (HasRawBlock<Body>) body.raw = message.ExtractRawData();
  return body;
}

// Whether a stream reply repeats what its request said: seq always, and sid and obj where both have them.
template <typename Request, typename Reply>
[[nodiscard]] bool answers(const Request& request, const Reply& reply) {
  bool same = request.seq == reply.seq;
  if constexpr (requires { request.sid, reply.sid; }) same = same && request.sid == reply.sid;
  if constexpr (requires { request.obj, reply.obj; }) same = same && request.obj == reply.obj;
  return same;
}

// For the trace, and so without the raw bytes.
template <typename Body>
[[nodiscard]] std::string describe(Body body) {
  std::string text = std::string("NpMessage: cmd=") + name_of(Body::kCommand);
  body.fields([&]<typename Field>(const char* label, const Field& field) {
    text.append(", ").append(label).append("=");
    if constexpr (kIsFormatList<Field>) {
      text += std::to_string(field.size());
    } else {
      text += std::to_string(field);
    }
  });
  return text;
}

}  // namespace clip
