#include "crosssession/stream_requests.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "basics/scope_exit.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/pyx.h"
#include "trace/trace.h"

namespace clip {
namespace {

const pyx::Pyx kLibrary(pyx::kChannel);

// Each of them is a stream that the library keeps open for us. One peer may not take them all.
constexpr std::size_t kMostPeerStreams = 1024;
constexpr std::ptrdiff_t kMostStreamsOfAPeer = 256;

template <typename Body>
Body read_request(const PeerRequest& request) {
  const Body body = parse<Body>(request.message);
  TRACE(Clipboard, JMV_INFO, "from ", request.sender.id(), ": ", describe(body));
  return body;
}

template <typename Body>
std::error_code answer(const PeerRequest& request, const Body& reply) {
  TRACE(Clipboard, JMV_INFO, "to ", request.sender.id(), ": ", describe(reply));
  return request.pipe.WriteIoDataToNp(serialize(reply));
}

// These replies have no field for the HRESULT, and without it a failed read would look like the file's end.
std::int32_t res_of(pyx::Status status, HRESULT result) {
  if (status != pyx::kAnswered) return static_cast<std::int32_t>(status);
  return FAILED(result) ? result : 0;
}

template <typename Body>
bool is_the_senders(const PeerRequest& request, const Body& asked, const PeerStreams& streams) {
  if (streams.belongs_to(asked.sid, request.sender.process)) return true;
  TRACE(Clipboard, JMV_WARNING, request.sender.id(), " did not open the stream ", asked.sid);
  return false;
}

void close(const std::vector<std::uint64_t>& sids) {
  for (const std::uint64_t sid : sids) {
    const pyx::Status status = kLibrary.CloseStream(sid);
    TRACE(Clipboard, JMV_INFO, "closed ", sid, ": ", status);
  }
}

bool add_making_room(PeerStreams& streams, std::uint64_t sid, const PeerProcess& opener) {
  if (streams.add(sid, opener)) return true;
  close(streams.take_of_ended());
  return streams.add(sid, opener);
}

}  // namespace

bool PeerStreams::add(std::uint64_t sid, const PeerProcess& opener) {
  const basics::MutexLock lock(mutex_);
  return openers_.size() < kMostPeerStreams &&
         std::ranges::count_if(openers_, [&](const auto& opened) { return opened.second == opener; }) <
             kMostStreamsOfAPeer &&
         openers_.emplace(sid, opener).second;
}

bool PeerStreams::belongs_to(std::uint64_t sid, const PeerProcess& peer) const {
  const basics::MutexLock lock(mutex_);
  const auto opener = openers_.find(sid);
  return opener != openers_.end() && opener->second == peer;
}

void PeerStreams::remove(std::uint64_t sid) {
  const basics::MutexLock lock(mutex_);
  openers_.erase(sid);
}

std::vector<std::uint64_t> PeerStreams::take_of(const PeerProcess& opener) {
  std::vector<std::uint64_t> taken;
  const basics::MutexLock lock(mutex_);
  std::erase_if(openers_, [&](const auto& opened) {
    if (opened.second != opener) return false;
    taken.push_back(opened.first);
    return true;
  });
  return taken;
}

// Whether a process still runs is asked of the system, which is not done with the lock held.
std::vector<std::uint64_t> PeerStreams::take_of_ended() {
  std::set<PeerProcess> openers;
  {
    const basics::MutexLock lock(mutex_);
    for (const auto& opened : openers_) openers.insert(opened.second);
  }
  std::vector<std::uint64_t> taken;
  for (const PeerProcess& opener : openers) {
    if (is_running(opener)) continue;
    const std::vector<std::uint64_t> its = take_of(opener);
    taken.insert(taken.end(), its.begin(), its.end());
  }
  return taken;
}

std::map<std::uint64_t, PeerProcess> PeerStreams::take_all() {
  const basics::MutexLock lock(mutex_);
  return std::exchange(openers_, {});
}

void close_streams_of(PeerStreams& streams, const PeerProcess& opener) {
  const std::vector<std::uint64_t> sids = streams.take_of(opener);
  TRACE(Clipboard, JMV_INFO, "peer ", opener.id, " gives back ", sids.size(), " streams");
  close(sids);
}

void close_streams(PeerStreams& streams) {
  for (const auto& [sid, opener] : streams.take_all()) {
    const pyx::Status status = kLibrary.CloseStream(sid);
    TRACE(Clipboard, JMV_INFO, "closed ", sid, " of ", opener.id, ": ", status);
  }
}

std::error_code recv_get_data(const PeerRequest& request, bool permitted) {
  const auto asked = read_request<NpStreamGetDataMessage>(request);
  HRESULT result = E_FAIL;
  std::uint32_t tymed = 0;
  basics::Bytes data;
  const std::int32_t res =
      permitted ? static_cast<std::int32_t>(kLibrary.GetData(asked.obj, asked.ctx, asked.sys, asked.ind,
                                                             asked.tym, result, tymed, data))
                : E_ACCESSDENIED;
  // Our session's names, which the peer would save wherever they lead.
  if (res == 0 && SUCCEEDED(result) && asked.ctx == pyx::kFileDescriptorKind &&
      !layouts::accept_outside_descriptor(data)) {
    TRACE(Clipboard, JMV_FAILURE, "refused a short descriptor or an unsafe name, length=", data.size());
    result = E_FAIL;
    data.clear();
  }
  return answer(request, NpStreamGetDataReplyMessage{res, asked.seq, asked.obj, result, tymed, data});
}

std::error_code recv_open_stream(const PeerRequest& request, bool permitted, PeerStreams& streams) {
  const auto asked = read_request<NpStreamOpenMessage>(request);
  PyxStreamDescriptor descriptor;
  if (!permitted || asked.raw.size() != sizeof descriptor) {
    const HRESULT refusal = permitted ? E_INVALIDARG : E_ACCESSDENIED;
    return answer(request, NpStreamOpenReplyMessage{refusal, asked.seq, refusal, 0});
  }
  std::memcpy(&descriptor, asked.raw.data(), sizeof descriptor);
  HRESULT result = E_FAIL;
  pyx::StreamId id = 0;
  auto res = static_cast<std::int32_t>(kLibrary.OpenStream(descriptor, result, id));
  if (res == 0 && id != 0 && !add_making_room(streams, id, request.sender.process)) {
    TRACE(Clipboard, JMV_WARNING, request.sender.id(), " has too many streams open");
    static_cast<void>(kLibrary.CloseStream(id));
    res = E_OUTOFMEMORY;
  }
  return answer(request, NpStreamOpenReplyMessage{res, asked.seq, result, res == 0 ? id : 0});
}

std::error_code recv_close_stream(const PeerRequest& request, PeerStreams& streams) {
  const auto asked = read_request<NpStreamCloseMessage>(request);
  std::int32_t res = E_ACCESSDENIED;
  if (is_the_senders(request, asked, streams)) {
    streams.remove(asked.sid);
    res = res_of(kLibrary.CloseStream(asked.sid), S_OK);
  }
  return answer(request, NpStreamCloseReplyMessage{res, asked.seq, asked.sid});
}

// The library reads straight into the frame, behind the room for its head.
std::error_code recv_stream_read(const PeerRequest& request, const PeerStreams& streams) {
  const auto asked = read_request<NpStreamReadMessage>(request);
  NpStreamReadReplyMessage reply{E_ACCESSDENIED, asked.seq, asked.sid, 0, {}};
  if (!is_the_senders(request, asked, streams)) return answer(request, reply);

  const std::size_t head_size = serialize_head(reply).size();
  const basics::ScopeExit tidy([&] { request.buffer.drop_if_large(); });
  HRESULT result = S_OK;
  std::size_t read = 0;
  const auto filled = request.buffer.fill(
      head_size, asked.len, read, [&](unsigned char* room, std::size_t size, std::size_t& got) {
        std::uint32_t taken = 0;
        const pyx::Status status =
            kLibrary.Read(asked.sid, static_cast<std::uint32_t>(size), result, room, taken);
        got = taken;
        reply.res = res_of(status, result);
        return reply.res == 0;
      });
  if (filled == basics::ReadBuffer::Filled::OutOfMemory) reply.res = E_OUTOFMEMORY;
  if (filled == basics::ReadBuffer::Filled::ReadFailed && reply.res == 0) reply.res = E_FAIL;
  if (reply.res != 0) return answer(request, reply);

  const std::span<unsigned char> frame = request.buffer.block().first(head_size + read);
  const std::span<unsigned char> body = frame.subspan(head_size);
  reply.raw = {body.data(), body.size()};
  std::ranges::copy(serialize_head(reply), frame.begin());
  return request.pipe.WriteIoDataToNp({frame.data(), frame.size()});
}

std::error_code recv_stream_seek(const PeerRequest& request, const PeerStreams& streams) {
  const auto asked = read_request<NpStreamSeekMessage>(request);
  HRESULT result = E_FAIL;
  std::uint64_t position = 0;
  std::int32_t res = E_ACCESSDENIED;
  if (is_the_senders(request, asked, streams)) {
    const pyx::Status status =
        kLibrary.Seek(asked.sid, asked.dis, static_cast<std::uint8_t>(asked.off), result, position);
    res = res_of(status, result);
  }
  return answer(request, NpStreamSeekReplyMessage{res, asked.seq, asked.sid, position});
}

std::error_code recv_stream_stat(const PeerRequest& request, const PeerStreams& streams) {
  const auto asked = read_request<NpStreamStatMessage>(request);
  HRESULT result = E_FAIL;
  std::uint64_t size = 0;
  std::int32_t res = E_ACCESSDENIED;
  if (is_the_senders(request, asked, streams)) {
    const pyx::Status status = kLibrary.Stat(asked.sid, asked.flg, result, size);
    res = res_of(status, result);
  }
  return answer(request,
                NpStreamStatReplyMessage{res, asked.seq, asked.sid, basics::view_of(&size, sizeof size)});
}

}  // namespace clip
