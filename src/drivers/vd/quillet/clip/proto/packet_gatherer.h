#pragma once

#include <array>

#include "clip/proto/packets.h"

namespace clip::proto {

// Gathers the channel's deliveries into whole packets, for both drivers. A packet carries no length, so
// where one ends is told by its list as the bytes come:
// - a configuration part ends where the length in its head says;
// - any other packet without a list ends with its first delivery;
// - a list that promises several entries ends only at its terminating id 0;
// - a Place or RenderReply without that promise ends when its one entry is whole;
// - a registration ends at its 0, and, unless it promises several entries or the rules ask for the 0,
//   also where a delivery ends between two entries, as a host that leaves out the 0 sends it;
// - a Place that is only its head is the empty list.
// Whatever follows the end of a packet in the same delivery is dropped. Each delivery is read once, from
// where the last one ended, and only the packet's own bytes are kept. A packet that memory runs out for,
// or that its owner drops, is followed to its end all the same, so that nothing of it is read as packets.
//
// The walk that finds the end of a RenderReply also notes where the first entry of each format lies, and
// its reader needs no other: a reply may hold millions of entries.
//
// Not thread-safe.
class PacketGatherer {
 public:
  struct Rules {
    // Registrations then end only at their terminating id, whatever their flags.
    bool registration_needs_terminator = false;
    // A reply's notes end with its first entry without data, which is as far as the legacy driver reads.
    bool notes_end_at_empty_entry = false;
  };

  enum class Outcome {
    // packet() holds it.
    Whole,
    // The packet goes on in the next delivery.
    Waiting,
    // There was no memory for this delivery, and the rest of its packet will be swallowed.
    NoMemory,
    // A delivery of a packet that is let go.
    Swallowed,
  };

  PacketGatherer() = default;
  explicit PacketGatherer(Rules rules) : rules_(rules) {}

  [[nodiscard]] Outcome add(basics::ByteView delivery);

  // The whole packet, until the next delivery.
  [[nodiscard]] basics::ByteView packet() const { return packet_; }
  // The same, but what was gathered from several deliveries moves into the owner.
  [[nodiscard]] basics::ByteView take(basics::Bytes& owner);
  // The header of the packet that the last delivery belonged to.
  [[nodiscard]] Header header() const { return header_; }
  // How many bytes of the packet under way have come so far, kept or not.
  [[nodiscard]] std::uint64_t arrived() const { return arrived_; }
  // The format of that packet's first entry, once its id has come.
  [[nodiscard]] std::optional<HostFormatId> first_id() const { return first_id_; }
  // Of a whole RenderReply, the first entry of each format, in packet order.
  [[nodiscard]] const EntryNotes& notes() const { return notes_; }
  [[nodiscard]] bool under_way() const { return under_way_; }

  // Lets go of the packet under way: the deliveries that remain of it are swallowed.
  void drop();

 private:
  enum class Head { Incomplete, Terminator, Read };

  void begin(Header header, ListLayout layout, std::optional<std::uint64_t> size);
  // Where the packet ends within this delivery, if it does.
  [[nodiscard]] std::optional<std::uint64_t> scan(basics::ByteView delivery);
  // From entry_begin_ on. Read when an entry goes on beyond the delivery.
  [[nodiscard]] Head walk_whole_entries(basics::ByteView delivery, std::uint64_t first);
  // Of the entry that begins at entry_begin_, from what has come of it so far.
  [[nodiscard]] Head read_head(basics::ByteView delivery, std::uint64_t first);
  void note(HostFormatId id, std::uint64_t offset, std::uint32_t length);
  void keep_note(EntryNote note);

  Rules rules_{};
  Header header_{};
  ListLayout layout_{};
  // Of a packet that tells its size instead of having a list.
  std::optional<std::uint64_t> size_;
  // A delivery that ends between two entries also ends the packet.
  bool ends_between_entries_ = false;
  bool under_way_ = false;
  bool keeping_ = false;
  std::uint64_t arrived_ = 0;
  std::optional<HostFormatId> first_id_;
  // Where the entry that is being read begins, and, once its head is complete, where it ends.
  std::uint64_t entry_begin_ = 0;
  std::uint64_t entry_end_ = 0;
  // What has come of that entry's head, which may reach over deliveries that were not kept.
  std::array<unsigned char, kEntryHeadSize> head_{};
  std::size_t head_size_ = 0;
  basics::Bytes buffer_;
  basics::ByteView packet_;
  bool noting_ = false;
  bool notes_lost_ = false;
  SeenFormats noted_;
  EntryNotes notes_;
};

}  // namespace clip::proto
