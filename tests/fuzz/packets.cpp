// Whole packets, cut into deliveries as a host may cut them, must come out of each driver's reader as
// they went in: none lost, none cut, none made of data bytes. The packets are written here from the wire
// format, apart from the driver's own writers. A small input can stand for megabytes of traffic, so that
// a reader whose cost grows faster than the bytes runs into the time-out.

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <random>
#include <set>

#include "clip/proto/clipboard_protocol.h"
#include "clip/proto/packet_gatherer.h"
#include "fuzzing.h"
#include "legacy/legacy_packets.h"

namespace {

using basics::Bytes;
using basics::ByteView;

constexpr std::size_t kMostTraffic = 8 << 20;
constexpr std::size_t kLargestDelivery = 0xFFFF;

struct Entry {
  std::uint16_t id;
  Bytes data;
};

struct Packet {
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint16_t first = 0;  // The lowest version, or the format asked for.
  std::uint16_t second = 0;
  std::vector<Entry> entries;
  // A configuration's text, which is read as settings when it begins with a brace.
  Bytes text;
  bool terminated = false;
  Bytes bytes;
  // Where a delivery must not end inside the packet, as it would end the packet there.
  std::set<std::size_t> no_cuts;

  [[nodiscard]] bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  [[nodiscard]] bool is_list() const {
    return (type == kPlace || type == kRenderReply) ? !has(kFailure) : type == kRegister;
  }
  [[nodiscard]] bool carries_data() const { return type == kRegister || !has(kIdsOnly); }
  [[nodiscard]] std::size_t fixed_head() const {
    return type == kVersion ? 6 : type == kRender ? 8 : (type == kRegister || type == kConfig) ? 10 : 4;
  }
  // The legacy driver waits for a registration's 0 whatever its flags.
  [[nodiscard]] bool legacy_reads() const { return type != kRegister || terminated; }
};

void encode(Packet& packet, std::mt19937& random) {
  Bytes& bytes = packet.bytes;
  put16(bytes, packet.type);
  put16(bytes, packet.type == kVersion ? packet.first : packet.flags);
  if (packet.type == kVersion) put16(bytes, packet.second);
  if (packet.type == kRender) put16(bytes, packet.first), put16(bytes, 0);
  if (packet.type == kConfig) {
    put16(bytes, static_cast<std::uint16_t>(packet.text.size()));
    put32(bytes, static_cast<std::uint32_t>(packet.text.size()));
    bytes.insert(bytes.end(), packet.text.begin(), packet.text.end());
  }
  if (!packet.is_list()) return;

  for (const Entry& entry : packet.entries) {
    // An ids-only entry's length means nothing, so it may say anything.
    const bool data = packet.carries_data();
    put16(bytes, entry.id);
    put32(bytes, static_cast<std::uint32_t>(data ? entry.data.size() : random()));
    if (data) bytes.insert(bytes.end(), entry.data.begin(), entry.data.end());
    if (packet.type == kRegister && !packet.has(kSeveral)) packet.no_cuts.insert(bytes.size());
  }
  if (packet.terminated) put16(bytes, 0);
  // A single Place that is only its head is the empty list.
  if (packet.type == kPlace && !packet.has(kSeveral)) packet.no_cuts.insert(4);
}

class Traffic {
 public:
  explicit Traffic(FuzzedDataProvider& input)
      : input_(input), random_(input.ConsumeIntegral<std::uint32_t>()) {}

  std::vector<Packet> packets() {
    std::vector<Packet> packets;
    std::size_t total = 0;
    while (input_.remaining_bytes() > 0 && total < kMostTraffic) {
      packets.push_back(next(kMostTraffic - total));
      total += packets.back().bytes.size();
    }
    return packets;
  }

  // Calls deliver(bytes) for each delivery of a packet, in deliveries that the seed chooses; the first holds
  // the fixed head. Half the packets come in deliveries of one size, as a host's buffer makes them.
  static void cut(const Packet& packet, std::uint32_t seed, auto deliver) {
    std::mt19937 random(seed);
    const ByteView bytes = packet.bytes;
    const std::size_t fixed = random() % 2 ? delivery_size(random) : 0;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t end = std::min(bytes.size(), at + (fixed ? fixed : delivery_size(random)));
      if (at == 0) end = std::max(end, std::min(bytes.size(), packet.fixed_head()));
      while (end < bytes.size() && packet.no_cuts.contains(end)) ++end;
      // Each delivery in memory of its own, so that a read beyond it is seen.
      deliver(bytes.from(at).first(end - at).copy());
      at = end;
    }
  }

  std::uint32_t seed() { return static_cast<std::uint32_t>(random_()); }

 private:
  Packet next(std::size_t room) {
    Packet packet;
    switch (input_.ConsumeIntegralInRange(0, 8)) {
      case 0:
        packet.type = kVersion;
        packet.first = input_.ConsumeIntegralInRange<std::uint16_t>(0, 9);
        packet.second = input_.ConsumeIntegralInRange<std::uint16_t>(0, 9);
        break;
      case 1:
        packet.type = kRender;
        packet.first = input_.ConsumeIntegral<std::uint16_t>();
        break;
      case 2:
      case 3:
        packet.type = kPlace;
        packet.flags = input_.ConsumeBool() ? kIdsOnly : 0;
        list(packet, room);
        break;
      case 4:
      case 5:
        packet.type = kRenderReply;
        packet.flags = input_.ConsumeIntegralInRange<std::uint16_t>(0, 1) == 0 ? kIdsOnly : 0;
        list(packet, room);
        break;
      case 6:
        packet.type = kRegister;
        list(packet, room);
        break;
      case 7:
        packet.type = kConfig;
        packet.flags = kWholeText;
        text(packet.text, room);
        break;
      default:
        packet.type = input_.ConsumeBool() ? kPlace : kRenderReply;
        packet.flags = kFailure | (input_.ConsumeBool() ? kDetail : 0);
        break;
    }
    encode(packet, random_);
    return packet;
  }

  void list(Packet& packet, std::size_t room) {
    const bool several =
        packet.type == kRegister ? input_.ConsumeBool() : input_.ConsumeIntegralInRange(0, 3) != 0;
    if (several) packet.flags |= kSeveral;
    packet.terminated = several || (packet.type == kRegister && input_.ConsumeBool());
    // A single Place may be the empty list, a single reply never is.
    std::size_t count = several ? pick(kMostEntries) : 1;
    if (packet.type == kPlace && !several && input_.ConsumeIntegralInRange(0, 7) == 0) count = 0;
    if (packet.type == kRegister && !several && !packet.terminated) count = std::max<std::size_t>(count, 1);

    for (std::size_t used = 0; count > 0 && used < room; --count) {
      Entry entry{input_.ConsumeIntegralInRange<std::uint16_t>(1, 0xFFFF), {}};
      if (packet.carries_data()) {
        entry.data.resize(std::min(pick(kLongestData), room - used));
        for (unsigned char& byte : entry.data) byte = static_cast<unsigned char>(random_());
        if (packet.type == kRegister) name(entry.data);
      }
      used += 6 + entry.data.size();
      packet.entries.push_back(std::move(entry));
    }
    // Registrations always hold their first entry's head.
    if (packet.type == kRegister && packet.entries.empty() && !packet.terminated) packet.terminated = true;
  }

  // Blanks within braces, which are settings, or any bytes after a bracket, which are not JSON at all.
  void text(Bytes& text, std::size_t room) {
    text.resize(std::max<std::size_t>(2, std::min({pick(kLongestText), room, kLongestText})));
    const bool settings = input_.ConsumeBool();
    for (unsigned char& byte : text) byte = settings ? ' ' : static_cast<unsigned char>(random_());
    text.front() = settings ? '{' : ']';
    if (settings) text.back() = '}';
  }

  // A name ends with its NUL, but now and then it lacks it, and then no name of its packet is taken.
  void name(Bytes& data) {
    if (data.empty()) data.push_back('a');
    for (unsigned char& byte : data) byte = static_cast<unsigned char>('a' + byte % 26);
    if (input_.ConsumeIntegralInRange(0, 31) != 0) data.back() = 0;
  }

  static constexpr std::size_t kMostEntries = 500'000;
  static constexpr std::size_t kLongestData = 300'000;
  static constexpr std::size_t kLongestText = 0xFFFF;

  // Mostly small, now and then up to the limit.
  std::size_t pick(std::size_t limit) {
    const std::size_t limits[] = {4, 40, 2000, limit};
    return std::uniform_int_distribution<std::size_t>(0,
                                                      limits[input_.ConsumeIntegralInRange(0, 3)])(random_);
  }

  static std::size_t delivery_size(std::mt19937& random) {
    switch (random() % 5) {
      case 0: return 1 + random() % 8;
      case 1: return 1020;
      case 2: return 1 + random() % 1100;
      default: return 1 + random() % kLargestDelivery;
    }
  }

  FuzzedDataProvider& input_;
  std::mt19937 random_;
};

// What each reader tells of one packet, in a form that both the oracle and the reader can give.
struct Heard {
  std::uint16_t type = 0;
  std::uint32_t value = 0;
  std::vector<std::pair<std::uint16_t, Bytes>> entries;

  bool operator==(const Heard&) const = default;
};

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What the current driver's engine must hand on for each packet.
std::optional<Heard> expected_of(const Packet& packet) {
  Heard heard{packet.type, 0, {}};
  switch (packet.type) {
    case kVersion:
      if (packet.second == 0 || packet.first > 7) return std::nullopt;
      heard.value = packet.first | packet.second << 16;
      return heard;
    case kRender: heard.value = packet.first; return heard;
    case kConfig: return packet.text.front() == '{' ? std::optional(heard) : std::nullopt;
    default: break;
  }
  if (packet.has(kFailure)) {
    heard.value = packet.has(kDetail) ? 2 : 1;
    return heard;
  }

  std::set<std::uint16_t> seen;
  for (const Entry& entry : packet.entries) {
    if (packet.type == kRegister && entry.data.back() != 0) return std::nullopt;
    if (packet.type == kPlace) {
      heard.entries.push_back({entry.id, {}});
    } else if (seen.insert(entry.id).second) {
      heard.entries.push_back({entry.id, packet.type == kRegister
                                             ? Bytes(entry.data.begin(), entry.data.end() - 1)
                                             : entry.data});
    }
  }
  if (packet.type == kRegister && packet.bytes.size() < packet.fixed_head()) return std::nullopt;
  // Maps come in the order of their ids.
  if (packet.type != kPlace) std::sort(heard.entries.begin(), heard.entries.end());
  return heard;
}

}  // namespace

namespace clip::proto {
namespace {

struct Recorder : ClipboardProtocolHandler {
  void handle_version(ClipboardProtocol&, VersionRange host) override {
    heard.push_back({kVersion, static_cast<std::uint32_t>(host.lowest | host.highest << 16), {}});
  }
  void handle_place(ClipboardProtocol&, const HostFormatList& ids) override {
    Heard& place = heard.emplace_back(Heard{kPlace, 0, {}});
    for (const HostFormatId id : ids) place.entries.push_back({wire_id(id), {}});
  }
  void handle_place_failure(ClipboardProtocol&, bool detail) override {
    heard.push_back({kPlace, detail ? 2U : 1U, {}});
  }
  void handle_render(ClipboardProtocol&, HostFormatId id) override {
    heard.push_back({kRender, wire_id(id), {}});
  }
  void handle_render_reply(ClipboardProtocol&, const FormatData& data) override {
    Heard& reply = heard.emplace_back(Heard{kRenderReply, 0, {}});
    for (const auto& [id, bytes] : data) reply.entries.push_back({wire_id(id), bytes.copy()});
  }
  void handle_render_failure(ClipboardProtocol&, bool detail) override {
    heard.push_back({kRenderReply, detail ? 2U : 1U, {}});
  }
  void handle_register_format(ClipboardProtocol&, const FormatNames& names) override {
    Heard& registration = heard.emplace_back(Heard{kRegister, 0, {}});
    for (const auto& [id, name] : names) registration.entries.push_back({wire_id(id), bytes_of(name)});
  }
  void handle_receiving_data(ClipboardProtocol&, std::uint64_t payload, std::uint64_t total) override {
    check(payload <= total);
  }
  // Memory does not run out here.
  void handle_render_reply_lost(ClipboardProtocol&, std::optional<HostFormatId>) override { check(false); }
  void handle_place_lost(ClipboardProtocol&) override { check(false); }
  void handle_ready_to_read(ClipboardProtocol&) override {}
  void handle_config(ClipboardProtocol&, std::shared_ptr<IClipboardConfig>) override {
    heard.push_back({kConfig, 0, {}});
  }

  std::vector<Heard> heard;
};

void check_current_driver(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& seeds) {
  Recorder recorder;
  ClipboardProtocol engine(recorder);
  std::vector<Heard> expected;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (const std::optional<Heard> heard = expected_of(packets[i])) expected.push_back(*heard);
    Traffic::cut(packets[i], seeds[i],
                 [&](const Bytes& delivery) { static_cast<void>(engine.on_data(delivery)); });
  }
  check(recorder.heard == expected);
}

// The first entry of each format, as far as the legacy driver reads: up to its first without data.
void check_notes(const Packet& packet, ByteView whole, const EntryNotes& notes) {
  std::vector<std::pair<std::uint16_t, Bytes>> expected;
  std::set<std::uint16_t> seen;
  for (const auto& entry : packet.entries) {
    if (seen.insert(entry.id).second)
      expected.push_back({entry.id, packet.carries_data() ? entry.data : Bytes()});
    if (packet.carries_data() && entry.data.empty()) break;
  }
  std::vector<std::pair<std::uint16_t, Bytes>> noted;
  for (const EntryNote& note : notes)
    noted.push_back({wire_id(note.id), noted_entry(whole, note).data.copy()});
  check(noted == expected);
}

// The legacy driver's own readers, over the packets that its gatherer gives whole.
void check_legacy_driver(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& seeds) {
  PacketGatherer gatherer(kLegacyGathering);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet& packet = packets[i];
    if (!packet.legacy_reads()) continue;
    std::optional<Bytes> whole;
    EntryNotes notes;
    Traffic::cut(packet, seeds[i], [&](const Bytes& delivery) {
      check(!whole);
      if (gatherer.add(delivery) == PacketGatherer::Outcome::Whole) {
        whole = gatherer.packet().copy();
        notes = gatherer.notes();
      }
    });
    check(whole == packet.bytes);
    if (packet.type == kRenderReply && packet.is_list()) check_notes(packet, *whole, notes);

    const Header header = *read_header(*whole);
    if (packet.type == kRegister) {
      const auto names = read_registration(*whole, kLegacyNames);
      check(names && names->size() == packet.entries.size());
      for (std::size_t n = 0; n < names->size(); ++n) {
        const Bytes& data = packet.entries[n].data;
        check(wire_id((*names)[n].host_id) == packet.entries[n].id &&
              bytes_of((*names)[n].name) == Bytes(data.begin(), std::find(data.begin(), data.end(), 0)));
      }
    } else if (packet.is_list()) {
      std::size_t n = 0;
      for_each_placed_entry(*whole, header, [&](const Entry& entry) {
        check(n < packet.entries.size() && wire_id(entry.id) == packet.entries[n].id &&
              entry.data.copy() == (packet.carries_data() ? packet.entries[n].data : Bytes()));
        ++n;
        return true;
      });
      // A walk over data ends after an entry without any.
      const auto empty = std::find_if(packet.entries.begin(), packet.entries.end(), [&](const auto& each) {
        return packet.carries_data() && each.data.empty();
      });
      check(n == static_cast<std::size_t>(empty - packet.entries.begin()) + (empty != packet.entries.end()));
    }
  }
}

}  // namespace
}  // namespace clip::proto

void fuzz(ByteView bytes) {
  FuzzedDataProvider input(bytes.data(), bytes.size());
  Traffic traffic(input);
  const std::vector<Packet> packets = traffic.packets();
  std::vector<std::uint32_t> seeds;
  for (std::size_t i = 0; i < packets.size(); ++i) seeds.push_back(traffic.seed());
  clip::proto::check_current_driver(packets, seeds);
  clip::proto::check_legacy_driver(packets, seeds);
}
