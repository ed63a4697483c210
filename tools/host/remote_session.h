#pragma once

#include <optional>

#include "host/host.h"
#include "support/waiting.h"

namespace standin {

// The host's packets.
namespace packet {

enum Type : std::uint16_t {
  kVersion = 1,
  kVersionReply,
  kPlace,
  kRender,
  kRenderReply,
  kRegister = 8,
  kRegisterReply,
  kConfig
};
// In a packet's head, after its type. A configuration text that comes in one part is its first and its last.
enum Flag : std::uint16_t {
  kIdsOnly = 1,
  kSeveral = 2,
  kFailure = 4,
  kDetail = 8,
  kFirstPart = 0x10,
  kLastPart = 0x20,
  kWholeText = kFirstPart | kLastPart
};

Bytes version(std::uint16_t lowest, std::uint16_t highest);
Bytes config(std::uint16_t flags, std::string_view part, std::size_t total);
// Ends with id 0 whether or not its flags promise several entries; a host may leave the promise out.
Bytes register_formats(const std::map<Format, std::string>& names, std::uint16_t flags = kSeveral);
Bytes place(const std::vector<Format>& formats);
Bytes render(Format format);
Bytes render_reply(Format format, ByteSpan data);
Bytes failure(std::uint16_t type, bool detail);

// How many bytes a packet of that type always has. The host never cuts a packet before they are all there.
std::size_t fixed_head_of(ByteSpan packet);

}  // namespace packet

// The host's ids of the names that a handshake registers. They differ from the local ones on purpose.
inline constexpr Format kHostDescriptor = 0xF001;
inline constexpr Format kHostContents = 0xF002;
inline constexpr Format kHostCustom = 0xF003;
inline constexpr Format kHostDrawing = 0xF004;
inline constexpr char kCustomName[] = "Quillet Sample";
inline constexpr char kDrawingName[] = "Art::GVML ClipFormat";

// The far end of the clipboard channel. Its formats are the host's ids.
class RemoteSession {
 public:
  explicit RemoteSession(Host& host);
  ~RemoteSession() { host_.on_write(nullptr); }

  // Version, configuration and registration, as far as the version has them. Returns the agreed version.
  std::uint16_t handshake(std::uint16_t highest, const std::string& config);
  void register_formats();

  // What a person does there. Each first lets the driver finish what it is doing.
  void copy(const Copied& data);
  // Without waiting for the driver, as while it waits for a reply.
  void copy_now(const Copied& data);
  void clear();
  // The result is E_FAIL for a render failure. What an offer gave is kept, and asked for again only
  // after the next offer, as a session would.
  Outcome paste(Format format);
  // Asks the driver whatever was pasted before.
  Outcome ask(Format format);
  // What the driver's last offer holds; empty after a place failure.
  std::vector<Format> offer();

  // For a copy on the desktop while a session is open: fails unless the driver offers, or withdraws,
  // something after it.
  void expect_offer_after(const std::function<void()>& copy);

  // In deliveries of 1020 bytes, at once.
  void send(ByteSpan bytes);
  // The sizes of the deliveries that a packet is cut into; they add up to its size, the first holds its
  // fixed head and none is longer than 65535 bytes.
  using Cuts = std::function<std::vector<std::size_t>(ByteSpan packet)>;
  // From then on every packet that copy(), send(), the handshake and register_formats() deliver is cut
  // so.
  void cut_packets(Cuts cuts);
  // Deliveries of every size, from one byte to the largest, most of them short.
  static Cuts cuts_at_random(unsigned seed);
  // While it is off, render requests are only noted.
  void answer_renders(bool answer);

  // The packets of one type that the driver has sent so far.
  std::vector<Bytes> packets(std::uint16_t type) const;
  std::vector<Format> render_requests() const;
  void await_render_requests(std::size_t count);
  // Waits for the next render reply, and takes it out of the packets.
  Outcome await_reply(Format format);
  std::vector<std::size_t> take_write_sizes();
  void forget_packets();

  std::map<Format, std::string> names{{kHostDescriptor, "FileGroupDescriptorW"},
                                      {kHostContents, "FileContents"},
                                      {kHostCustom, kCustomName},
                                      {kHostDrawing, kDrawingName}};
  // Of the registrations that the handshake and register_formats() send.
  std::uint16_t registration_flags = packet::kSeveral;

 private:
  struct State {
    std::map<std::uint16_t, std::vector<Bytes>> packets;
    std::vector<std::size_t> write_sizes;
    std::map<Format, Bytes> clipboard;
    // What was pasted from the driver's last offer.
    std::map<Format, Bytes> pasted;
    std::size_t offers = 0;
    bool answering = true;
  };

  void on_write(ByteSpan bytes);
  // With the cuts, if there are any, else in pieces of that size.
  void deliver(ByteSpan packet, std::size_t piece_size);
  void answer(Format format);
  Bytes exchange(ByteSpan request, std::uint16_t reply_type);

  Host& host_;
  std::uint32_t shaken_hands_in_ = 0;
  Bytes gathered_;  // The host thread's.
  Cuts cuts_;
  Watched<State> state_;
};

}  // namespace standin
