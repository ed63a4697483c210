#pragma once

#include <atomic>
#include <thread>

#include "support/bytes.h"
#include "support/child.h"

namespace standin {

// The most that one call on a pipe moves in the protocol between peers.
inline constexpr std::size_t kMostPerPipeCall = 65472;

// What a frame of the cross-session pipes says it is, after its length.
enum PipeCommand : std::uint32_t {
  kNoCommand,  // Never sent.
  kPlace,
  kPlaceReply,
  kFetch,
  kFetchReply,
  kCancel,
  kClear,
  kReceiving,
  kGetData,
  kGetDataReply,
  kClose,
  kCloseReply,
  kOpen,
  kOpenReply,
  kRead,
  kReadReply,
  kSeek,
  kSeekReply,
  kStat,
  kStatReply,
  kFirstInvalid,  // This and every later number is refused.
};

// A frame of the cross-session pipes, and one that ends with a raw block.
[[nodiscard]] Bytes frame(std::uint32_t command, ByteSpan body = {});
[[nodiscard]] Bytes frame(std::uint32_t command, ByteSpan body, ByteSpan raw_block);

// An offer of one format, a request for it, and the answer to that request.
[[nodiscard]] Bytes place(Format format);
[[nodiscard]] Bytes fetch(Format format);
[[nodiscard]] Bytes fetch_reply(Format format, int status, const Bytes& data = {});

// The fields that stream requests and replies have in common.
[[nodiscard]] inline std::uint32_t seq_of(const Bytes& message) { return field<std::uint32_t>(message, 8); }
[[nodiscard]] inline std::uint64_t sid_of(const Bytes& request) { return field<std::uint64_t>(request, 12); }
// The answer to a stream read.
[[nodiscard]] Bytes read_reply(std::uint32_t seq, std::uint64_t sid, const Bytes& data);

// A request to open the stream of a file, whose descriptor is the raw block.
[[nodiscard]] Bytes open_stream(std::size_t descriptor_size = 52);
// The status of a stream request's reply.
[[nodiscard]] inline std::int32_t res_of(const Bytes& reply) { return field<std::int32_t>(reply, 8); }

// A peer played by hand, frame by frame: the WYN peer, and every peer that misbehaves. It has one
// connection in each direction.
class PipePeer {
 public:
  ~PipePeer() { static_cast<void>(stop_waiting()); }

  void serve(const std::wstring& name);
  // Ends the connection and the instance of the pipe that it serves, so that the name is gone, and serves
  // the other.
  void serve_instead(const std::wstring& name);
  // The next frame from whoever connects to us; empty when that connection ends.
  Bytes receive();
  // Whether anybody has connected.
  bool was_called();
  void answer(const Bytes& bytes);
  // Answers each request as a peer that serves a file does: the answer ends with the file's next bytes,
  // copied from where the file is kept, from its start again once it has all gone out; and each call on
  // the pipe moves no more than the protocol between peers lets one move.
  void answer_reads_of(Bytes answer, const Bytes& file);

  void connect(const std::wstring& name);
  // Another connection, on which it sends from now on, while the one before stays open.
  void connect_again(const std::wstring& name);
  void send(const Bytes& bytes);
  // The next frame on our own connection; empty when it ends.
  Bytes reply();
  Bytes request(const Bytes& bytes) { return send(bytes), reply(); }
  // Opens that many more connections to the pipe and keeps them, then sends the request on each. Returns
  // how many were answered.
  std::uint32_t request_on_connections(const std::wstring& name, std::uint32_t count, const Bytes& bytes);
  // A copy of the handle of our own connection, or of the one that we serve, in that process, which keeps
  // the connection open when this process has ended. The other process closes it.
  std::uint64_t hand_connection_to(DWORD process_id, bool served);

  // Tries without pause to make the first instance of the pipe, as one that waits for the moment when
  // nobody serves the name would. Returns once it has begun.
  void lie_in_wait(const std::wstring& name);
  // Whether it took the name, which it then keeps; either way it tries no more.
  bool stop_waiting();

 private:
  std::wstring name_;
  HANDLE listening_ = nullptr;
  HANDLE incoming_ = nullptr;
  HANDLE outgoing_ = nullptr;
  std::vector<HANDLE> extra_;
  std::atomic<bool> waiting_{false};
  std::atomic<HANDLE> taken_{nullptr};
  std::thread lurker_;
};

}  // namespace standin
