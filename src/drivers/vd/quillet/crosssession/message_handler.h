#pragma once

#include <atomic>

#include "basics/gate.h"
#include "basics/guarded.h"
#include "crosssession/named_pipe_service.h"
#include "crosssession/peer_end_watch.h"
#include "crosssession/stream_requests.h"
#include "datatransfer/clipboard_reader.h"

namespace clip {

// What peers say, on the threads of their connections.
class ICSMessageCallbacks {
 public:
  // Whether a peer of this kind may have our session's copy, its files included.
  [[nodiscard]] virtual bool may_serve(PeerKind kind) const = 0;

  virtual std::error_code on_place(const PeerIdentity& sender, const FormatList& formats) = 0;
  virtual std::error_code on_fetch(const PeerIdentity& sender, FormatId format) = 0;
  virtual std::error_code on_fetch_data(const PeerIdentity& sender, FormatId format,
                                        basics::ByteView data) = 0;
  virtual std::error_code on_fetch_error(const PeerIdentity& sender, FormatId format,
                                         std::error_code error) = 0;
  virtual std::error_code on_cancel(const PeerIdentity& sender, FormatId format) = 0;
  virtual std::error_code OnReceivingData() = 0;
  // A peer that was asked for the current offer's data can answer no more: the connection of a regular
  // peer that brought the offer has ended, or the process of a peer that was asked has.
  virtual void on_owner_gone(const PeerIdentity& peer) = 0;

 protected:
  ~ICSMessageCallbacks() = default;
};

// Turns the cross-session clipboard's business into messages and back. Any thread may send.
class CSMessageHandler final : private IMessageHandler {
 public:
  CSMessageHandler(ICSMessageCallbacks& callbacks, const ICrossSessionSecurity& security, const Win32Api& api,
                   const INamedPipeUtils& utils)
      : callbacks_(callbacks), service_(*this, security, api, utils) {}

  void Start() {
    owner_watch_.start();
    service_.Start();
  }
  // No callback begins after this.
  void Stop();
  // False while a callback is still under way at the deadline. After one that succeeded only may_serve
  // may still be called back.
  [[nodiscard]] bool drained_by(basics::Deadline deadline) { return callback_gate_.empty_by(deadline); }
  // Also closes the streams that peers left open.
  void join();

  // The peer whose copy was the last to be accepted, which may be this process.
  [[nodiscard]] PeerIdentity current_peer() const { return current_peer_.get(); }
  void set_current_peer(const PeerIdentity& peer) { current_peer_.set(peer); }

  std::error_code send_place(const FormatList& formats);
  // The peer's end, from now on until another is asked, is told as on_owner_gone.
  [[nodiscard]] std::error_code send_fetch(const PeerIdentity& peer, FormatId format);
  std::error_code send_fetch_reply(const PeerIdentity& peer, FormatId format, basics::ByteView data);
  std::error_code send_fetch_reply(const PeerIdentity& peer, FormatId format, std::error_code error,
                                   std::chrono::milliseconds patience = CSNamedPipeService::kPatience);
  std::error_code send_cancel(const PeerIdentity& peer, FormatId format);

  // For the current peer's files. The owner is whatever keeps this handler alive.
  [[nodiscard]] std::shared_ptr<IClipboardReader> create_reader(const std::shared_ptr<void>& owner,
                                                                CLIPFORMAT descriptor_format);

 private:
  std::error_code OnMessage(const PeerRequest& request) override;
  void on_disconnect(const PeerIdentity& peer, const NamedPipe& pipe, bool last) override;
  std::error_code recv_clipboard_message(const PeerRequest& request);
  std::error_code recv_place(const PeerRequest& request);
  std::error_code recv_fetch_reply(const PeerRequest& request);
  void owner_gone(const PeerIdentity& peer);

  ICSMessageCallbacks& callbacks_;
  basics::Guarded<PeerIdentity> current_peer_;
  std::atomic<const NamedPipe*> offering_connection_{nullptr};
  basics::Gate callback_gate_;
  PeerStreams streams_;
  PeerEndWatch owner_watch_{[this](const PeerIdentity& peer) { owner_gone(peer); }};
  CSNamedPipeService service_;
};

}  // namespace clip
