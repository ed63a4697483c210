#include "crosssession/stream_requests.h"

#include <algorithm>
#include <cstring>

#include "basics/scope_exit.h"
#include "datatransfer/pyx.h"
#include "trace/trace.h"

namespace clip {
namespace {

const pyx::Pyx kLibrary(pyx::kChannel);

template <typename Body>
Body read_request(const PeerRequest& request) {
  const Body body = parse<Body>(request.message);
  TRACE(Clipboard, JMV_INFO, "from ", request.sender, ": ", describe(body));
  return body;
}

template <typename Body>
std::error_code answer(const PeerRequest& request, const Body& reply) {
  TRACE(Clipboard, JMV_INFO, "to ", request.sender, ": ", describe(reply));
  return request.pipe.WriteIoDataToNp(serialize(reply));
}

// These replies have no field for the HRESULT, and without it a failed read would look like the file's end.
std::int32_t res_of(pyx::Status status, HRESULT result) {
  if (status != pyx::kAnswered) return static_cast<std::int32_t>(status);
  return FAILED(result) ? result : 0;
}

}  // namespace

std::error_code recv_get_data(const PeerRequest& request, bool permitted) {
  const auto asked = read_request<NpStreamGetDataMessage>(request);
  HRESULT result = E_FAIL;
  std::uint32_t tymed = 0;
  basics::Bytes data;
  const std::int32_t res =
      permitted ? kLibrary.GetData(asked.obj, asked.ctx, asked.sys, asked.ind, asked.tym, result, tymed, data)
                : E_ACCESSDENIED;
  return answer(request, NpStreamGetDataReplyMessage{res, asked.seq, asked.obj, result, tymed, data});
}

std::error_code recv_open_stream(const PeerRequest& request, bool permitted) {
  const auto asked = read_request<NpStreamOpenMessage>(request);
  PyxStreamDescriptor descriptor;
  if (!permitted || asked.raw.size() != sizeof descriptor) {
    const HRESULT refusal = permitted ? E_INVALIDARG : E_ACCESSDENIED;
    return answer(request, NpStreamOpenReplyMessage{refusal, asked.seq, refusal, 0});
  }
  std::memcpy(&descriptor, asked.raw.data(), sizeof descriptor);
  HRESULT result = E_FAIL;
  pyx::StreamId id = 0;
  const std::int32_t res = kLibrary.OpenStream(descriptor, result, id);
  return answer(request, NpStreamOpenReplyMessage{res, asked.seq, result, res == 0 ? id : 0});
}

std::error_code recv_close_stream(const PeerRequest& request) {
  const auto asked = read_request<NpStreamCloseMessage>(request);
  return answer(request, NpStreamCloseReplyMessage{res_of(kLibrary.CloseStream(asked.sid), S_OK), asked.seq,
                                                   asked.sid});
}

// The library reads straight into the frame, behind the room for its head.
std::error_code recv_stream_read(const PeerRequest& request) {
  const auto asked = read_request<NpStreamReadMessage>(request);
  NpStreamReadReplyMessage reply{E_OUTOFMEMORY, asked.seq, asked.sid, 0, {}};
  const std::size_t head_size = serialize_head(reply).size();
  const std::size_t room = head_size + asked.len;
  unsigned char* const frame = room <= MAXDWORD ? request.buffer.room_for(room) : nullptr;
  if (!frame) return answer(request, reply);
  const basics::ScopeExit tidy([&] { request.buffer.drop_if_large(); });

  HRESULT result = E_FAIL;
  std::uint32_t read = 0;
  const pyx::Status status = kLibrary.Read(asked.sid, asked.len, result, frame + head_size, read);
  reply.res = res_of(status, read <= asked.len ? result : E_FAIL);
  if (reply.res != 0) return answer(request, reply);

  reply.raw = {frame + head_size, read};
  std::ranges::copy(serialize_head(reply), frame);
  return request.pipe.WriteIoDataToNp({frame, head_size + read});
}

std::error_code recv_stream_seek(const PeerRequest& request) {
  const auto asked = read_request<NpStreamSeekMessage>(request);
  HRESULT result = E_FAIL;
  std::uint64_t position = 0;
  const pyx::Status status =
      kLibrary.Seek(asked.sid, asked.dis, static_cast<std::uint8_t>(asked.off), result, position);
  return answer(request, NpStreamSeekReplyMessage{res_of(status, result), asked.seq, asked.sid, position});
}

std::error_code recv_stream_stat(const PeerRequest& request) {
  const auto asked = read_request<NpStreamStatMessage>(request);
  HRESULT result = E_FAIL;
  std::uint64_t size = 0;
  const pyx::Status status = kLibrary.Stat(asked.sid, asked.flg, result, size);
  return answer(request, NpStreamStatReplyMessage{res_of(status, result), asked.seq, asked.sid,
                                                  basics::view_of(&size, sizeof size)});
}

}  // namespace clip
