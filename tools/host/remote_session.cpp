/*
 * Plays the remote end of the clipboard channel. Outgoing packets are cut into pieces and
 * delivered on the host's thread; the driver's writes are gathered in on_write until a packet is
 * whole, then stored by type in the watched state, where other methods wait for them. A copy
 * announces only format ids, and the data follows when the driver asks to render one. A paste
 * sends the render request itself and takes the reply out of the state.
 */
#include "host/remote_session.h"

#include <memory>
#include <random>
#include <utility>

namespace standin {

using namespace packet;

namespace {

constexpr std::size_t kDeliverySize = 1020;
constexpr std::size_t kLargestDelivery = 0xFFFF;

// Entries of six bytes, an id and four more, follow a head of four. The list ends at a zero id or
// where no full entry is left, so 18 bytes can hold two entries and a bare zero id of two bytes.
std::vector<Format> ids_in(ByteSpan list) {
  std::vector<Format> ids;
  for (std::size_t at = 4; at + 6 <= list.size() && field<Format>(list, at) != 0; at += 6)
    ids.push_back(field<Format>(list, at));
  return ids;
}

// Packets carry no length, but the driver begins each with a write of its own.
bool is_whole(ByteSpan bytes) {
  if (bytes.size() < 4) return false;
  const auto flags = field<std::uint16_t>(bytes, 2);
  // The zero id must stand right behind the last entry. For two formats and a terminator of 2 that
  // takes 4 + 12 + 2 = 18 bytes. The size is tested first, because the second test reads at that
  // place.
  const auto terminated = [&](std::size_t terminator) {
    return bytes.size() >= 4 + 6 * ids_in(bytes).size() + terminator &&
           field<Format>(bytes, 4 + 6 * ids_in(bytes).size()) == 0;
  };
  switch (field<std::uint16_t>(bytes, 0)) {
    case kVersionReply: return bytes.size() >= 12;
    case kRender: return bytes.size() >= 8;
    case kRegisterReply: return terminated(6);
    case kPlace: return (flags & kFailure) || (flags & kSeveral ? terminated(2) : bytes.size() >= 10);
    case kRenderReply:
      // The data's length stands at offset 6, behind which the data begins at 10. The size is
      // checked before the subtraction, which would wrap on a shorter packet.
      return (flags & kFailure) ||
             (bytes.size() >= 10 && bytes.size() - 10 >= field<std::uint32_t>(bytes, 6));
    default: return true;
  }
}

}  // namespace

namespace packet {

Bytes version(std::uint16_t lowest, std::uint16_t highest) {
  return Build().u16(kVersion).u16(lowest).u16(highest);
}

Bytes config(std::uint16_t flags, std::string_view part, std::size_t total) {
  return Build().u16(kConfig).u16(flags).u16(part.size()).u32(total).add(copy_of(part.data(), part.size()));
}

Bytes register_formats(const std::map<Format, std::string>& names, std::uint16_t flags) {
  Build bytes;
  bytes.u16(kRegister).u16(flags);
  for (const auto& [id, name] : names) bytes.u16(id).u32(name.size() + 1).add(text(name));
  return bytes.u16(0).u32(0);
}

// Only ids are sent, so each length is 0. The list ends with a bare zero id, without a length.
Bytes place(const std::vector<Format>& formats) {
  Build bytes;
  bytes.u16(kPlace).u16(kIdsOnly | kSeveral);
  for (const Format id : formats) bytes.u16(id).u32(0);
  return bytes.u16(0);
}

Bytes render(Format format) { return Build().u16(kRender).u16(0).u16(format).u16(0); }

Bytes render_reply(Format format, ByteSpan data) {
  return std::move(Build().u16(kRenderReply).u16(0).u16(format).u32(data.size()).add(data));
}

Bytes failure(std::uint16_t type, bool detail) {
  return Build().u16(type).u16(kFailure | (detail ? kDetail : 0));
}

// The number of bytes that must arrive together in the first delivery. A packet too short to hold
// a type counts as one with the plain head of 4.
std::size_t fixed_head_of(ByteSpan packet) {
  switch (packet.size() < 2 ? 0 : field<std::uint16_t>(packet, 0)) {
    case kVersion: return 6;
    case kRender: return 8;
    case kRegister:
    case kConfig: return 10;
    default: return 4;
  }
}

}  // namespace packet

RemoteSession::RemoteSession(Host& host) : host_(host) {
  // The callback holds this, so the session must outlive the host's last write and must not move.
  host_.on_write([this](ByteSpan bytes) { on_write(bytes); });
}

std::uint16_t RemoteSession::handshake(std::uint16_t highest, const std::string& config) {
  // The rest of an unfinished packet from an earlier connection would otherwise become the start
  // of the first reply.
  host_.thread().call([&] { gathered_.clear(); });
  const auto agreed = field<std::uint16_t>(exchange(packet::version(1, highest), kVersionReply), 4);
  if (!config.empty()) {
    // An odd byte goes to the second part: 7 bytes are sent as 3 and 4, both with the total of 7.
    const std::size_t half = config.size() / 2;
    send(packet::config(kFirstPart, config.substr(0, half), config.size()));
    send(packet::config(kLastPart, config.substr(half), config.size()));
  }
  if (agreed >= 2) exchange(packet::register_formats(names, registration_flags), kRegisterReply);
  host_.hurry_clipboard_watch();
  // Remembered last, so that expect_offer_after waits only in an opening whose handshake was
  // completed.
  shaken_hands_in_ = host_.opening();
  return agreed;
}

void RemoteSession::register_formats() {
  deliver(packet::register_formats(names, registration_flags), kLargestDelivery);
  host_.settle();
}

// Lets the host settle first; copy_now skips that and may meet the driver at work.
void RemoteSession::copy(const Copied& data) {
  host_.settle();
  copy_now(data);
}

void RemoteSession::copy_now(const Copied& data) {
  std::vector<Format> formats;
  for (const auto& [format, bytes] : data) formats.push_back(format);
  // The clipboard is filled before the formats are announced, because the driver may ask for one
  // as soon as the packet arrives.
  state_.change([&](State& state) {
    state.clipboard = {data.begin(), data.end()};
    state.pasted.clear();
  });
  deliver(packet::place(formats), kLargestDelivery);
}

void RemoteSession::clear() {
  host_.settle();
  state_.change([](State& state) {
    state.clipboard.clear();
    state.pasted.clear();
  });
  send(packet::failure(kPlace, true));
}

// Asks the driver once for each format and then answers from what was kept, until either side
// copies something new. Failures are not kept, so they are asked for again. ask always goes to the
// driver.
Outcome RemoteSession::paste(Format format) {
  host_.settle();
  const std::optional<Bytes> kept = state_.read([&](const State& state) {
    return state.pasted.contains(format) ? std::optional(state.pasted.at(format)) : std::nullopt;
  });
  if (kept) return {S_OK, *kept};
  Outcome pasted = ask(format);
  if (pasted.result == S_OK) state_.change([&](State& state) { state.pasted[format] = pasted.data; });
  return pasted;
}

Outcome RemoteSession::ask(Format format) {
  host_.settle();
  send(packet::render(format));
  return await_reply(format);
}

void RemoteSession::expect_offer_after(const std::function<void()>& copy) {
  const std::uint32_t opening = host_.opening();
  // Without a handshake in the current opening there is no offer to wait for, so this only runs
  // the copy.
  if (opening == 0 || opening != shaken_hands_in_) return copy();
  // Counted before the copy, since the offer may come while copy is still running.
  const std::size_t before = state_.read([](const State& state) { return state.offers; });
  copy();
  state_.await("the driver's offer of a copy on the desktop",
               [&](const State& state) { return state.offers > before; });
}

// Only the latest offer counts. One that is just a failure head holds no ids and gives an empty
// list.
std::vector<Format> RemoteSession::offer() {
  host_.settle();
  const std::vector<Bytes> offers = packets(kPlace);
  return offers.empty() ? std::vector<Format>() : ids_in(offers.back());
}

void RemoteSession::send(ByteSpan bytes) { deliver(bytes, kDeliverySize); }

void RemoteSession::cut_packets(Cuts cuts) { cuts_ = std::move(cuts); }

RemoteSession::Cuts RemoteSession::cuts_at_random(unsigned seed) {
  // Copies of the function share one generator, so the sequence runs on from packet to packet and
  // repeats only with a new call for the same seed.
  return [random = std::make_shared<std::mt19937>(seed)](ByteSpan packet) {
    std::vector<std::size_t> sizes;
    std::size_t left = packet.size();
    const auto take = [&](std::size_t size) {
      sizes.push_back(std::min(size, left));
      left -= sizes.back();
    };
    const auto any_size = [&] {
      const std::size_t limits[] = {8, 1100, kLargestDelivery};
      // Draws of 0 and 3 both choose the limit of 8, so about half of the sizes are tiny.
      const std::size_t limit = limits[std::uniform_int_distribution<int>(0, 3)(*random) % 3];
      return std::uniform_int_distribution<std::size_t>(1, limit)(*random);
    };
    // The first piece covers at least the fixed head, as deliver demands: any_size() - 1 may be 0,
    // but not less.
    take(packet::fixed_head_of(packet) + any_size() - 1);
    while (left > 0) take(any_size());
    return sizes;
  };
}

void RemoteSession::deliver(ByteSpan packet, std::size_t piece_size) {
  std::vector<std::size_t> sizes;
  if (cuts_) {
    // A cutting function replaces piece_size altogether.
    sizes = cuts_(packet);
    require(sizes.empty() || sizes.front() >= std::min(packet.size(), packet::fixed_head_of(packet)),
            "a packet cut inside its fixed head");
  } else {
    // With a piece size of 1020, a packet of 2500 bytes goes out as 1020, 1020 and 460.
    for (std::size_t at = 0; at < packet.size(); at += piece_size)
      sizes.push_back(std::min(piece_size, packet.size() - at));
  }
  // All pieces go in one call on the host's thread, which keeps the pieces of two packets from
  // mixing.
  host_.thread().call([&] {
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      require(size > 0 && size <= kLargestDelivery && at + size <= packet.size(), "a cut outside the packet");
      host_.deliver(packet.subspan(at, size));
      at += size;
    }
    require(at == packet.size(), "cuts that leave part of the packet out");
  });
}

void RemoteSession::answer_renders(bool answer) {
  state_.change([&](State& state) { state.answering = answer; });
}

std::vector<Bytes> RemoteSession::packets(std::uint16_t type) const {
  return state_.read([&](const State& state) {
    return state.packets.contains(type) ? state.packets.at(type) : std::vector<Bytes>();
  });
}

std::vector<Format> RemoteSession::render_requests() const {
  std::vector<Format> formats;
  for (const Bytes& request : packets(kRender)) formats.push_back(field<Format>(request, 4));
  return formats;
}

// Counts every request since packets were last forgotten, not just those that come after this
// call.
void RemoteSession::await_render_requests(std::size_t count) {
  state_.await("a render request", [&](const State& state) {
    return state.packets.contains(kRender) && state.packets.at(kRender).size() >= count;
  });
}

Outcome RemoteSession::await_reply(Format format) {
  state_.await("a render reply", [](const State& state) { return state.packets.contains(kRenderReply); });
  // Taking the replies out of the state keeps the next request from finding an old one.
  std::vector<Bytes> replies =
      state_.change([](State& state) { return std::move(state.packets.extract(kRenderReply).mapped()); });
  require(replies.size() == 1, "more than one render reply");
  Bytes& reply = replies.front();
  // A refusal hands back the whole packet, so that the caller can look at its flags.
  if (field<std::uint16_t>(reply, 2) & kFailure) return {E_FAIL, std::move(reply)};
  require(field<std::uint16_t>(reply, 2) == 0 && field<Format>(reply, 4) == format &&
              field<std::uint32_t>(reply, 6) == reply.size() - 10,
          "a render reply with a wrong head");
  reply.erase(reply.begin(), reply.begin() + 10);
  return {S_OK, std::move(reply)};
}

std::vector<std::size_t> RemoteSession::take_write_sizes() {
  return state_.change([](State& state) { return std::exchange(state.write_sizes, {}); });
}

// The count of offers and the kept pastes stay, so a wait in expect_offer_after is not upset.
void RemoteSession::forget_packets() {
  state_.change([](State& state) {
    state.packets.clear();
    state.write_sizes = {};
  });
}

void RemoteSession::on_write(ByteSpan bytes) {
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  const bool whole = is_whole(gathered_);
  const auto type = whole ? field<std::uint16_t>(gathered_, 0) : std::uint16_t{0};
  // Not from inside the driver's write.
  if (type == kRender && state_.read([](const State& state) { return state.answering; })) {
    // The format is copied now, because gathered_ is emptied below before the posted answer runs.
    host_.thread().post([this, format = field<Format>(gathered_, 4)] { answer(format); });
  }
  state_.change([&](State& state) {
    state.write_sizes.push_back(bytes.size());
    if (whole && type == kPlace) {
      ++state.offers;
      // A new offer from the driver makes the data kept from its last one stale.
      state.pasted.clear();
    }
    // Leaves gathered_ empty for the next packet. An unfinished one stays and grows with the next
    // write.
    if (whole) state.packets[type].push_back(std::exchange(gathered_, {}));
  });
}

// Looks at the clipboard as it is when the answer runs, which may be later than the copy that was
// asked about. A format no longer there is refused.
void RemoteSession::answer(Format format) {
  send(state_.read([&](const State& state) {
    return state.clipboard.contains(format) ? packet::render_reply(format, state.clipboard.at(format))
                                            : packet::failure(kRenderReply, false);
  }));
}

Bytes RemoteSession::exchange(ByteSpan request, std::uint16_t reply_type) {
  // Replies of earlier handshakes may still be stored, so the wait is for one more than there
  // were, and the last is returned.
  const std::size_t before = packets(reply_type).size();
  deliver(request, kLargestDelivery);
  state_.await("the driver's part of the handshake", [&](const State& state) {
    return state.packets.contains(reply_type) && state.packets.at(reply_type).size() > before;
  });
  return packets(reply_type).back();
}

}  // namespace standin
