#pragma once

#include "clip/proto/packets.h"

// The two directions between the remote session and the remote clipboard. All ids are the host's.
namespace clip {

// May be called from any thread.
class ClipboardMessageTransceiver {
 public:
  virtual ~ClipboardMessageTransceiver() = default;

  virtual void send_place(const HostFormatList& ids) = 0;
  // False when the request could not be sent, and so will never be answered.
  [[nodiscard]] virtual bool send_render(HostFormatId id) = 0;
  virtual void send_render_reply(HostFormatId id, basics::ByteView data) = 0;
  virtual void send_render_failure(bool detail) = 0;
  virtual void send_register_format_reply(const HostFormatList& ids) = 0;
  virtual void send_place_failure(bool detail) = 0;
  // Asks for a turn of the host's thread, which comes as on_turn when the host next polls.
  virtual void request_turn() = 0;
};

// Called on the host's thread.
class ITransceiverCallbacks {
 public:
  virtual void on_place(const HostFormatList& ids) = 0;
  virtual void on_place_failure(bool cleared) = 0;
  virtual void on_render(HostFormatId id) = 0;
  virtual void on_register_format(const proto::FormatNames& names) = 0;
  virtual void on_render_reply(const proto::FormatData& data) = 0;
  virtual void on_render_failure(bool detail) = 0;
  // The reply could not be kept; first is the format of its first entry, when that had come.
  virtual void on_render_reply_lost(std::optional<HostFormatId> first) = 0;
  // At every poll of the host's.
  virtual void on_turn() = 0;

 protected:
  ~ITransceiverCallbacks() = default;
};

}  // namespace clip
