#pragma once

#include "basics/data_view.h"
#include "datatransfer/pyx_library.h"

namespace pyx {

// The library's functions, bound to one channel. Any thread may call them.
class Pyx {
 public:
  static constexpr Status kOutOfMemory = 2;

  explicit Pyx(Channel channel) : channel_(channel) {}

  // The bytes are only touched when the answer is S_OK. The library's buffer always goes back.
  [[nodiscard]] Status GetData(std::uint64_t object, std::uint32_t kind, std::uint32_t format,
                               std::uint32_t lindex, std::uint32_t tymed, HRESULT& hr,
                               std::uint32_t& tymed_out, basics::Bytes& out) const;

  [[nodiscard]] Status OpenStream(const PyxStreamDescriptor& descriptor, HRESULT& hr, StreamId& id) const {
    return PYX_OpenStream(channel_, &descriptor, sizeof descriptor, &hr, &id);
  }
  [[nodiscard]] Status CloseStream(StreamId id) const { return PYX_CloseStream(channel_, id); }
  [[nodiscard]] Status Read(StreamId id, std::uint32_t count, HRESULT& hr, void* buffer,
                            std::uint32_t& read) const {
    return PYX_Read(channel_, id, count, &hr, buffer, &read);
  }
  [[nodiscard]] Status Seek(StreamId id, std::int64_t move, std::uint32_t origin, HRESULT& hr,
                            std::uint64_t& position) const {
    return PYX_Seek(channel_, id, move, origin, &hr, &position);
  }
  [[nodiscard]] Status Stat(StreamId id, std::uint32_t flags, HRESULT& hr, std::uint64_t& size) const {
    return PYX_Stat(channel_, id, flags, &hr, &size);
  }

  // A reply names its request, not a channel.
  static constexpr auto GetDataReply = PYX_GetDataReply;
  static constexpr auto OpenStreamReply = PYX_OpenStreamReply;
  static constexpr auto CloseStreamReply = PYX_CloseStreamReply;
  static constexpr auto ReadReply = PYX_ReadReply;
  static constexpr auto SeekReply = PYX_SeekReply;
  static constexpr auto StatReply = PYX_StatReply;
  static constexpr auto FreeMemory = PYX_FreeMemory;

 private:
  Channel channel_;
};

// Answers the other side's requests, on the library's thread.
class PyxHandler {
 public:
  virtual void OnGetData(RequestId request, std::uint64_t object, std::uint32_t kind, std::uint32_t format,
                         std::uint32_t lindex, std::uint32_t tymed) = 0;
  virtual void OnCreateStream(RequestId request, const PyxStreamDescriptor* descriptor,
                              std::uint8_t length) = 0;
  virtual void OnReleaseStream(RequestId request, StreamId id) = 0;
  virtual void OnStreamStat(RequestId request, StreamId id, std::uint32_t flags) = 0;
  virtual void OnStreamRead(RequestId request, StreamId id, std::uint32_t count) = 0;
  virtual void OnStreamSeek(RequestId request, StreamId id, std::int64_t move, std::uint8_t origin) = 0;

 protected:
  ~PyxHandler() = default;
};

// Objects are named to the other side by their address.
[[nodiscard]] inline std::uint64_t id_of(const void* object) {
  return reinterpret_cast<std::uintptr_t>(object);
}

}  // namespace pyx
