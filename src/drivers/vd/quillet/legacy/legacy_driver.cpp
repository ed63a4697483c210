#include "legacy/legacy_driver.h"

#include "basics/try_lock.h"
#include "clip/proto/format_rules.h"
#include "host/host_libraries.h"
#include "host/profile.h"
#include "win/clipboard.h"
#include "win/library_thread.h"

using basics::ByteView;
using clip::FormatId;
using clip::HostFormatId;
using clip::proto::PacketFlags;
using clip::proto::PacketType;
using LegacyClipLock = basics::BellLock::Attempt;

namespace {

constexpr UINT kShortestChainIntervalMs = 2000;
// How long close waits for the threads that are at work with the host.
constexpr std::chrono::milliseconds kBusyPatience{1000};

}  // namespace

// The window's thread lets the clip lock go, and the host's thread places what it turned away.
LegacyDriver::LegacyDriver(VdRecord& record)
    : channel_(record), bell_(std::make_shared<const basics::BellLock::Bell>([this] {
        if (kept_list_.waiting()) channel_.request_poll();
      })) {
  gate_.shut();
  clip_lock_.hang(bell_);
}

VdStatus LegacyDriver::open(DriverOpenRecord& open_record, ArrivalProcedure arrival) {
  host_thread_.check();
  if (const VdStatus status = channel_.open(open_record, arrival); status != VdStatus::Success) return status;

  const std::uint32_t began = host::Tick();
  if (!window_.start()) return VdStatus::OpenFailed;
  // Nobody here signals or waits for it, but its name can be seen from outside.
  render_reply_event_ = win::Handle(CreateEventW(nullptr, TRUE, FALSE, L"RenderReplyEvt"));
  if (!render_reply_event_ || !data_objects_.StartDataObjectThread(window_.handle()) ||
      !answers_.start(nullptr))
    return VdStatus::OpenFailed;
  TRACE(Clipboard, JMV_STARTEND, "the threads took ", host::Tick() - began, " ms to start");

  const UINT interval = host::chain_interval_ms();
  chain_interval_ms_ = interval == 0 ? 0 : std::max(interval, kShortestChainIntervalMs);
  use_viewer_chain_ = host::use_viewer_chain();
  gate_.open();
  return VdStatus::Success;
}

// A close that is refused leaves the driver as it was: the host's copies are still placed, so their
// pastes must still be served. A request for a poll may be waiting for this very thread.
bool LegacyDriver::close() {
  host_thread_.check();
  if (!gate_.shut_within(kBusyPatience)) return false;
  if (channel_.poll_requests().stop_within(kBusyPatience) && data_objects_.stop_placing_within(kBusyPatience))
    return true;
  channel_.poll_requests().resume();
  gate_.open();
  return false;
}

// File transfer ends before the data-object thread does: OLE releases the applications' proxies along
// with that thread's apartment, and their close requests would wait for a session that is being shut down.
std::vector<win::StopSteps> LegacyDriver::stop_steps() {
  host_thread_.check();
  const std::shared_ptr<const LegacyDriver> owner = weak_from_this().lock();
  win::StopSteps data_objects = data_objects_.stop_steps();
  data_objects.owner = owner;
  return {
      {
          .cut_off =
              [this] {
                files_.disconnect();
                render_reply_event_.reset();
                host_apartment_.reset();
                answers_.stop();
              },
          .join =
              [this] {
                window_.stop();
                files_.stop();
                window_.join();
                answers_.join();
              },
          .owner = owner,
      },
      std::move(data_objects),
  };
}

void LegacyDriver::poll() {
  host_thread_.check();
  if (const basics::Gate::Pass pass(gate_); pass && kept_list_.waiting()) place_kept();
  channel_.poll();
}

void LegacyDriver::set_information(const DriverSetRecord& setting) {
  host_thread_.check();
  if (setting.Class != InformationClass::BufferLength) return;
  if (const std::optional<std::uint32_t> chunk = host::largest_channel_write())
    channel_.set_max_chunk(*chunk);
}

void LegacyDriver::on_delivery(ByteView delivery) {
  host_thread_.check();
  const basics::Gate::Pass pass(gate_);
  if (!pass) return;

  using Outcome = clip::proto::PacketGatherer::Outcome;
  basics::Bytes reassembled;
  ByteView packet;
  clip::proto::EntryNotes notes;
  PacketType type{};
  const Outcome outcome = pending_.with([&](clip::proto::PacketGatherer& gatherer) {
    const Outcome gathered = gatherer.add(delivery);
    type = gatherer.header().type;
    if (gathered == Outcome::Whole) {
      packet = gatherer.take(reassembled);
      notes = gatherer.notes();
    }
    return gathered;
  });
  switch (outcome) {
    case Outcome::Whole: return dispatch(packet, notes);
    case Outcome::NoMemory:
      TRACE(Clipboard, JMV_ERROR, "no memory for a packet, type=", type);
      // A reply has somebody waiting for it. A list means that the host's copies before are over, the one
      // that waits for the clip lock too.
      if (type == PacketType::RenderReply) data_objects_.cache().updateClipboard({});
      if (type != PacketType::Place) return;
      kept_list_.drop();
      return data_objects_.end_offer();
    case Outcome::Waiting:
    case Outcome::Swallowed: return data_objects_.cache().onNewDataArriving();
  }
}

void LegacyDriver::dispatch(ByteView packet, const clip::proto::EntryNotes& notes) {
  const std::optional<clip::proto::Header> header = clip::proto::read_header(packet);
  if (!header) return;
  TRACE(Clipboard, JMV_INFO, "type=", header->type, " flags=", header->flags, " length=", packet.size());

  switch (header->type) {
    case PacketType::Version: return negotiate_version(packet);
    case PacketType::RegisterFormat: return register_formats(packet);
    case PacketType::RenderReply: return PlaceInClipboardEx(packet, *header, notes);
    case PacketType::Place:
      if (!map_ready_) break;
      kept_list_.keep({packet.begin(), packet.end()});
      return place_kept();
    case PacketType::Render: {
      const std::optional<HostFormatId> host_id = clip::proto::read_render(packet);
      if (const LegacyClipLock lock(clip_lock_); lock && host_id) return ProcessClipboardChangeEx(*host_id);
      break;
    }
    default: break;
  }
  TRACE(Clipboard, JMV_WARNING, "dropped type=", header->type);
}

void LegacyDriver::negotiate_version(ByteView packet) {
  if (!host_apartment_ && FAILED(host_apartment_.emplace().result())) {
    TRACE(Clipboard, JMV_WARNING, "OleInitialize hr=", trace::Hex(host_apartment_->result()));
  }
  const std::optional<clip::proto::VersionRange> host = clip::proto::read_version(packet);
  const std::optional<std::uint16_t> version = host ? clip::proto::negotiate(*host) : std::nullopt;
  if (!version) return;

  version_ = *version;
  files_.set_enabled(*version >= clip::proto::kFileTransferVersion);
  channel_.set_max_chunk(clip::proto::chunk_for_version(*version, channel_.max_chunk()));
  channel_.QueueWrite(clip::proto::build_version_reply(*version));
  if (host->highest < clip::proto::kFormatMappingVersion && !map_ready_) make_map_ready({});
}

void LegacyDriver::register_formats(ByteView packet) {
  const std::optional<std::vector<clip::proto::RegisteredName>> names =
      map_ready_ ? std::nullopt : clip::proto::read_registration(packet, kLegacyNames);
  if (!names) return;

  LegacyFormatMap map;
  // The standard formats are the same on both sides.
  for (const FormatId id : clip::kStandardFormats) map.add(HostFormatId{id}, id);
  clip::HostFormatList host_ids;
  for (const auto& [host_id, name] : *names) {
    const auto id = static_cast<FormatId>(win::register_name_of_other_side(name));
    if (id == 0) continue;
    map.add(host_id, id);
    host_ids.push_back(host_id);
  }
  files_.initialize();
  channel_.QueueWrite(clip::proto::build_register_format_reply(host_ids));
  make_map_ready(std::move(map));
}

void LegacyDriver::make_map_ready(LegacyFormatMap map) {
  map_ = std::move(map);
  map_ready_ = true;
  window_.watch(use_viewer_chain_, chain_interval_ms_);
}

// A list that the window's clip lock turns away waits until the lock is let go, which asks for the host's
// next poll. What the host offered before is over at once all the same: a paste that waits for it, or
// comes later, would be answered with the newer copy's data.
void LegacyDriver::place_kept() {
  const LegacyClipLock lock(clip_lock_);
  if (!lock) return data_objects_.end_offer();
  const std::optional<basics::Bytes> packet = kept_list_.take();
  const std::optional<clip::proto::Header> header = packet ? clip::proto::read_header(*packet) : std::nullopt;
  if (header) PlaceInClipboardEx(*packet, *header);
}

void LegacyDriver::PlaceInClipboardEx(ByteView packet, clip::proto::Header header,
                                      const clip::proto::EntryNotes& notes) {
  FormatCache& cache = data_objects_.cache();
  if (header.has(PacketFlags::Failure)) {
    cache.updateClipboard({});
    if (header.has(PacketFlags::FailureDetail)) return data_objects_.emptyClipboard();
    // The host copied something that it could not list, which ends its copy before.
    if (header.type == PacketType::Place) data_objects_.end_offer();
    return;
  }

  if (header.type == PacketType::Place) {
    RemoteOffer offer = read_remote_offer(packet, header, map());
    // A copy of which nothing can be placed here still ends the one before, which it replaces there.
    offer.formats.empty() ? data_objects_.emptyClipboard()
                          : data_objects_.setNewClipboard(std::move(offer), files_.remote_files());
  } else if (cache.awaited()) {
    // Also when nothing of it can be placed: the paste that waits for it then fails at once.
    cache.updateClipboard(read_rendered_formats(packet, notes, map()));
  } else {
    // It may answer a copy that has been replaced since, so nothing is made of it.
    TRACE(Clipboard, JMV_WARNING, "a reply that nobody waits for");
  }
}

// A reply that is still arriving answers an earlier request. The host sends the rest of it all the same,
// and none of that may be taken for packets. An offer that is arriving is let be.
void LegacyDriver::DropPendingPacket() {
  pending_.with([](clip::proto::PacketGatherer& gatherer) {
    if (gatherer.under_way() && gatherer.header().type == PacketType::RenderReply) gatherer.drop();
  });
}

void LegacyDriver::ProcessClipboardChangeEx(HostFormatId host_id) {
  if (host_id == HostFormatId{}) {
    // Ours is the host's own content, wherever in the driver the clipboard was set.
    if (data_objects_.isZemClipboard() || !note_offer()) return;
    std::optional<basics::Bytes> offer = build_version1_offer(map(), files_.enabled());
    if (offer) channel_.SendPacketInPieces(std::move(*offer));
    return;
  }
  // To render the host's own content, this thread would have to wait for a reply that only it can deliver.
  // A copy that came after the offer and was kept back must not be sent for it.
  const std::optional<DWORD> offered = offered_.get();
  const bool answerable =
      offered &&
      clip::SendableClipboard(marks_, *offered, win::system_clipboard(), own_changes_.get()).still_sendable();
  answers_.post_async([this, host_id, answerable, read = read_local_data(host_id, offered.value_or(0))] {
    std::optional<basics::Bytes> reply;
    if (answerable) reply = win::run_apart<basics::Bytes>(read, win::kHostPatience);
    if (!reply) TRACE(Clipboard, JMV_FAILURE, "no reply for host format=", host_id);
    const basics::Gate::Pass pass(gate_);
    if (!pass) return;
    const auto failure = [] { return clip::proto::build_failure(PacketType::RenderReply, false); };
    bool sent = false;
    try {
      sent = channel_.SendPacketInPieces(reply ? std::move(*reply) : failure());
    } catch (const std::bad_alloc&) {
    }
    if (!sent) channel_.SendPacketInPieces(failure());
  });
}

// An application that hangs while it renders can hold up only the thread that reads, which owns all
// that it uses. A copy that is kept back may have come meanwhile, and so may the host's next copy, which
// must not answer its own request.
std::function<basics::Bytes()> LegacyDriver::read_local_data(HostFormatId host_id, DWORD offered) const {
  return [host_id, offered, marks = marks_, ours = own_changes_,
          rows = std::make_shared<const LegacyFormatMap>(map())] {
    const clip::SendableClipboard look(marks, offered, win::system_clipboard(), ours.get());
    basics::Bytes reply = read_render_reply(nullptr, *rows, host_id);
    return look.still_sendable() ? std::move(reply)
                                 : clip::proto::build_failure(PacketType::RenderReply, false);
  };
}

// The number is read before the formats, so that a later copy can only make it stale.
bool LegacyDriver::note_offer() {
  const DWORD sequence = GetClipboardSequenceNumber();
  const bool kept_back = marks_.carried_by(win::available_formats());
  offered_.set(kept_back ? std::nullopt : std::optional(sequence));
  looked_at_.set(sequence);
  if (kept_back) TRACE(Clipboard, JMV_INFO, "the copy is kept back");
  return !kept_back;
}

// What is left of an earlier reply goes first; afterwards the new reply might already have begun.
bool LegacyDriver::SendRenderRequest(FormatId format) {
  DropPendingPacket();
  return channel_.QueueWrite(clip::proto::build_render(translate_format(map(), format)));
}

// A change before the map is ready needs no second try, as the watch begins by reporting the clipboard.
// One that comes while the host's content is being set is judged once that is over, as it may fail.
bool LegacyDriver::on_local_change() {
  window_thread_.check();
  const basics::Gate::Pass pass(gate_);
  if (!pass || !map_ready_) return true;
  if (data_objects_.setting()) return false;
  if (data_objects_.isZemClipboard()) return true;
  // Each change that waited meanwhile is heard, but all of them are the clipboard as it is now. Anybody may
  // send the notifications too, and those of a clipboard that was looked at already take no lock.
  if (looked_at_.get() == GetClipboardSequenceNumber()) return true;
  const LegacyClipLock lock(clip_lock_);
  if (!lock) return false;
  if (version_ < clip::proto::kFormatMappingVersion) {
    ProcessClipboardChangeEx(HostFormatId{});
  } else if (note_offer()) {
    channel_.SendPacketInPieces(build_local_offer(map(), files_.enabled()));
  }
  return true;
}

// Until the session has said which formats it knows, a list could name the standard ones only, and the
// clipboard would count as offered; the watch offers it once the map is ready.
bool LegacyDriver::on_list_command() {
  window_thread_.check();
  const basics::Gate::Pass pass(gate_);
  if (!pass || !map_ready_) return true;
  const LegacyClipLock lock(clip_lock_);
  if (lock) ProcessClipboardChangeEx(HostFormatId{});
  return static_cast<bool>(lock);
}

// Any process may post the message, but only the cache's own request is made, and once. A paste that cannot
// be asked for fails at once rather than wait for a reply that never comes. Until the driver has opened
// there is no cache, and as it closes the cache fails every paste itself.
void LegacyDriver::on_render_format(FormatId format) {
  window_thread_.check();
  const basics::Gate::Pass pass(gate_);
  FormatCache& cache = data_objects_.cache();
  if (!pass) return cache.updateClipboard({});
  if (!cache.take_request(format)) return;
  if (const LegacyClipLock lock(clip_lock_);
      lock && win::boundary(false, [&] { return SendRenderRequest(format); }))
    return;
  cache.updateClipboard({});
  MessageBeep(MB_ICONEXCLAMATION);
}

const LegacyFormatMap& LegacyDriver::map() const {
  static const LegacyFormatMap kNoRows;
  return map_ready_ ? map_ : kNoRows;
}
