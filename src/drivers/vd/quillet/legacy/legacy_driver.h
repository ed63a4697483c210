#pragma once

#include "basics/thread_affinity.h"
#include "basics/try_lock.h"
#include "clip/proto/packet_gatherer.h"
#include "datatransfer/clipboard_marks.h"
#include "legacy/clip_window.h"
#include "legacy/data_object_thread.h"
#include "legacy/legacy_channel.h"
#include "legacy/legacy_files.h"
#include "legacy/legacy_packets.h"
#include "win/clipboard.h"

// The older driver, from one open to its close. The host's thread calls it, and also places the host's
// content and takes its render requests, which a thread of their own answers; local changes and pastes
// come from the window's thread.
class LegacyDriver final : public std::enable_shared_from_this<LegacyDriver>, private ClipWindow::Events {
 public:
  explicit LegacyDriver(VdRecord& record);

  // Destroying the driver undoes an open that failed.
  [[nodiscard]] VdStatus open(DriverOpenRecord& open_record, ArrivalProcedure arrival);
  // False while a thread is still at work with the host, or still places the host's content on the
  // clipboard; everything then stays for another try. Otherwise nothing reaches the host any more, and the
  // threads are stopped in these steps, on the host's thread.
  [[nodiscard]] bool close();
  [[nodiscard]] std::vector<win::StopSteps> stop_steps();
  void poll();
  // Only the buffer length is taken.
  void set_information(const DriverSetRecord& setting);
  void on_delivery(basics::ByteView delivery);

 private:
  // The notes are those of a RenderReply.
  void dispatch(basics::ByteView packet, const clip::proto::EntryNotes& notes);
  void negotiate_version(basics::ByteView packet);
  void register_formats(basics::ByteView packet);
  void make_map_ready(LegacyFormatMap map);
  void place_kept();
  void PlaceInClipboardEx(basics::ByteView packet, clip::proto::Header header,
                          const clip::proto::EntryNotes& notes = {});
  void DropPendingPacket();

  // With the clip lock held. Format 0 sends the version-1 list, any other the reply for that format.
  void ProcessClipboardChangeEx(clip::HostFormatId host_id);
  // False for a clipboard that is kept back, which is offered nothing at all.
  [[nodiscard]] bool note_offer();
  [[nodiscard]] std::function<basics::Bytes()> read_local_data(clip::HostFormatId host_id,
                                                               DWORD offered) const;
  // False when it could not be sent, and so will never be answered.
  [[nodiscard]] bool SendRenderRequest(clip::FormatId format);

  bool on_local_change() override;
  bool on_list_command() override;
  void on_render_format(clip::FormatId format) override;

  // Empty until the map is ready, and never changed afterwards.
  [[nodiscard]] const LegacyFormatMap& map() const;

  const basics::ThreadAffinity host_thread_;
  const basics::ThreadAffinity window_thread_{basics::ThreadAffinity::Bind::ToFirstCheck};
  LegacyChannel channel_;
  std::optional<win::OleApartment> host_apartment_;
  win::Handle render_reply_event_;
  bool use_viewer_chain_ = false;
  UINT chain_interval_ms_ = 0;

  std::atomic<std::uint16_t> version_{1};
  std::atomic<bool> map_ready_{false};
  LegacyFormatMap map_;
  // LegacyClipLock: keeps the two threads' clipboard work apart, and is never waited for. The host's newest
  // list that it turned away waits for the host's next poll after it has been let go.
  basics::BellLock clip_lock_;
  win::KeptWhileBusy<basics::Bytes> kept_list_;
  std::shared_ptr<const basics::BellLock::Bell> bell_;
  // The host's thread gathers; a render request on the window's thread drops what is left of a reply. A
  // registration is gathered up to the terminator that its reader asks for.
  basics::Guarded<clip::proto::PacketGatherer> pending_{clip::proto::PacketGatherer(
      {.registration_needs_terminator = kLegacyNames.needs_terminator, .notes_end_at_empty_entry = true})};
  const clip::ClipboardMarks marks_ = clip::ClipboardMarks::registered();
  // The clipboard's number when it was last offered; its data is sent only while that copy stands.
  basics::Guarded<std::optional<DWORD>> offered_;
  // The clipboard's number when it was last looked at, whether it was offered or kept back.
  basics::Guarded<std::optional<DWORD>> looked_at_;

  // Before all that reaches the host from the arrival of data, the window's procedure and the answers to
  // render requests. It opens when the driver has opened, and close shuts it.
  basics::Gate gate_;
  // Those of the data-object thread, which sets the host's copies on the clipboard.
  const std::shared_ptr<win::OwnClipboardChanges> own_changes_ =
      std::make_shared<win::OwnClipboardChanges>(win::system_clipboard());
  LegacyFiles files_{own_changes_};
  DataObjectThread data_objects_{own_changes_};
  ClipWindow window_{*this, gate_};
  // Sends the answers to render requests, one after another, as they are read.
  win::MessageThread answers_;
};
