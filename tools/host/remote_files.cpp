/*
 * Answers the driver's requests for files from one watched state, which holds the descriptor, the
 * contents by index, the open streams and the counts. An offer fills that state, and requests
 * other than closes pass through serve, which applies the current fault before it lets them touch
 * a stream. In the other direction, open and paste ask the library for the driver's files.
 */
#include "host/remote_files.h"

#include <ole2.h>

namespace standin {
namespace {

constexpr std::uint8_t kDescriptorSize = 52;
constexpr std::size_t kIndexOffset = 48;
constexpr std::uint32_t kBroken = 9;
// Ids count up from here and do not fit in 32 bits, so one that loses its upper half matches no
// open stream.
constexpr std::uint64_t kFirstStreamId = 0x5700000000;

}  // namespace

void RemoteFiles::offer(const Tree& tree) {
  std::map<std::uint32_t, Bytes> contents;
  // The size is taken before the insertion, so the entries get the indices 0, 1, 2 in the tree's
  // order.
  for (const auto& [name, bytes] : tree) contents.emplace(contents.size(), bytes);
  offer(descriptor_of(listing_of(tree)), std::move(contents));
}

void RemoteFiles::offer(Bytes descriptor, std::map<std::uint32_t, Bytes> contents) {
  state_.change([&](State& state) {
    state.descriptor = std::move(descriptor);
    state.contents.clear();
    // Streams share ownership of their contents, so one that is open goes on reading the old bytes
    // after a new offer.
    for (auto& [index, bytes] : contents) state.contents[index] = std::make_shared<Bytes>(std::move(bytes));
  });
}

void RemoteFiles::set_fault(Fault fault) {
  state_.change([&](State& state) { state.fault = fault; });
}

// The count of blocked requests never goes down, so once one has blocked, later calls return at
// once.
void RemoteFiles::await_blocked_request() const {
  state_.await("a request for a file", [](const State& state) { return state.blocked > 0; });
}

RemoteFiles::Counts RemoteFiles::counts() const {
  return state_.read([](const State& state) { return state.counts; });
}

Number RemoteFiles::open(std::uint32_t index) {
  // The request is 48 zero bytes and then the index, which makes up the 52 bytes of a descriptor.
  return library.ask_open(Build().add(Bytes(kIndexOffset)).u32(index).data(), kDescriptorSize);
}

PastedTree RemoteFiles::paste() {
  return paste_tree(descriptor(), [&](std::uint32_t index) {
    const Number stream = open(index);
    if (FAILED(stream.result)) return Outcome{stream.result, {}};
    Outcome contents =
        read_to_end([&](std::uint32_t count) { return library.ask_read(stream.value, count); });
    // The stream is closed even if reading failed, and a failed close takes precedence over
    // whatever was read.
    const HRESULT closed = library.ask_close(stream.value);
    return FAILED(closed) ? Outcome{closed, {}} : contents;
  });
}

// The return value is the library's status, while result is the session's own answer and stays
// untouched if the exchange breaks. The request runs inside state_.change, so it must work on the
// State it is given and not go back to state_.
std::uint32_t RemoteFiles::serve(HRESULT& result, const std::function<bool(State&)>& request) {
  // The driver is the caller, so a silence that never ends must not throw.
  if (state_.change([](State& state) { return state.fault == Fault::Silence && ++state.blocked; }) &&
      !state_.wait_for(kDeadline, [](const State& state) { return state.fault != Fault::Silence; })) {
    return kBroken;
  }
  // The fault is read afresh: a request that was blocked is served normally if Silence gave way to
  // None, and fails if it gave way to FailedAnswer.
  return state_.change([&](State& state) {
    if (state.fault == Fault::NoExchange) return kBroken;
    // A failed answer does not run the request at all, so it opens no stream and moves no
    // position.
    result = state.fault == Fault::FailedAnswer ? kFaultResult : request(state) ? S_OK : E_INVALIDARG;
    return 0U;
  });
}

std::uint32_t RemoteFiles::serve_stream(std::uint64_t id, Number& answer,
                                        const std::function<std::uint64_t(Stream&)>& request) {
  return serve(answer.result, [&](State& state) {
    if (state.streams.contains(id)) answer.value = request(state.streams.at(id));
    return state.streams.contains(id);
  });
}

std::uint32_t RemoteFiles::get_data(std::uint32_t kind, std::uint32_t, Outcome& answer) {
  return serve(answer.result, [&](State& state) {
    answer.data = state.descriptor;
    return kind == 2 && !answer.data.empty();
  });
}

std::uint32_t RemoteFiles::open_stream(ByteSpan descriptor, Number& stream) {
  return serve(stream.result, [&](State& state) {
    if (descriptor.size() != kDescriptorSize) return false;
    const auto index = field<std::uint32_t>(descriptor, kIndexOffset);
    const std::shared_ptr<const Bytes> contents =
        state.contents.contains(index) ? state.contents.at(index) : nullptr;
    // A file without contents can be opened as long as the descriptor lists its index.
    if (!contents && index >= files_in(state.descriptor).size()) return false;
    stream.value = kFirstStreamId + state.counts.opened++;
    state.streams[stream.value] = {contents,
                                   contents ? contents->size() : files_in(state.descriptor)[index].size};
    return true;
  });
}

std::uint32_t RemoteFiles::close_stream(std::uint64_t stream) {
  state_.change([&](State& state) {
    // erase returns 0 for an id that is not open, so a second close of the same stream counts as
    // stray. Closes are counted whatever the fault.
    ++(state.streams.erase(stream) ? state.counts.closed : state.counts.stray_closes);
  });
  return 0;
}

std::uint32_t RemoteFiles::read(std::uint64_t id, std::span<std::uint8_t> buffer, Number& count) {
  return serve_stream(id, count, [&](Stream& stream) {
    // The inner minimum keeps the subtraction from wrapping when the position lies past the end.
    // With a size of 10 and a buffer of 4, position 8 gives 2 bytes and position 12 gives none.
    const std::uint64_t length =
        std::min<std::uint64_t>(buffer.size(), stream.size - std::min(stream.size, stream.position));
    if (stream.contents && length > 0)
      std::memcpy(buffer.data(), stream.contents->data() + stream.position, length);
    for (std::size_t i = 0; !stream.contents && i < length; ++i) buffer[i] = byte_at(stream.position + i);
    stream.position += length;
    return length;
  });
}

std::uint32_t RemoteFiles::seek(std::uint64_t id, std::int64_t move, std::uint32_t origin, Number& position) {
  return serve_stream(id, position, [&](Stream& stream) {
    // The sum is unsigned, but a negative move still comes out right: -4 from the end of 10 bytes
    // is 6. A position past the end is accepted, and reads there return nothing.
    return stream.position = move + (origin == STREAM_SEEK_SET   ? 0
                                     : origin == STREAM_SEEK_CUR ? stream.position
                                                                 : stream.size);
  });
}

std::uint32_t RemoteFiles::stat(std::uint64_t id, Number& size) {
  // Counted before serve, so that requests which fail or block are counted too.
  state_.change([](State& state) { ++state.counts.stats; });
  return serve_stream(id, size, [](Stream& stream) { return stream.size; });
}

}  // namespace standin
