#include "crosssession/message_handler.h"

#include "crosssession/cross_session_reader.h"
#include "crosssession/stream_requests.h"
#include "datatransfer/format_utilities.h"
#include "win/boundary.h"

namespace clip {

void CSMessageHandler::Stop() {
  service_.Stop();
  owner_watch_.stop();
  callback_gate_.shut();
}

void CSMessageHandler::join() {
  service_.join();
  owner_watch_.join();
  close_streams(streams_);
}

std::error_code CSMessageHandler::send_place(const FormatList& formats) {
  current_peer_.set({{GetCurrentProcessId()}, PeerKind::Regular});
  return service_.BroadcastAndReceive(serialize(NpPlaceMessage{formats, {}}));
}

std::error_code CSMessageHandler::send_fetch(const PeerIdentity& peer, FormatId format) {
  const std::error_code error = service_.SendToPeer(peer, serialize(NpFetchMessage{format}));
  if (!error) owner_watch_.watch(peer);
  return error;
}

std::error_code CSMessageHandler::send_fetch_reply(const PeerIdentity& peer, FormatId format,
                                                   basics::ByteView data) {
  IoData frame;
  if (!win::boundary([&] { frame = serialize(NpFetchReplyMessage{format, 0, data}); })) {
    return send_fetch_reply(peer, format, make_error_code(std::errc::not_enough_memory));
  }
  return service_.SendToPeer(peer, std::move(frame));
}

std::error_code CSMessageHandler::send_fetch_reply(const PeerIdentity& peer, FormatId format,
                                                   std::error_code error,
                                                   std::chrono::milliseconds patience) {
  return service_.SendToPeer(peer, serialize(NpFetchReplyMessage{format, error.value(), {}}), patience);
}

std::error_code CSMessageHandler::send_cancel(const PeerIdentity& peer, FormatId format) {
  return service_.SendToPeer(peer, serialize(NpCancelMessage{format}));
}

std::shared_ptr<IClipboardReader> CSMessageHandler::create_reader(const std::shared_ptr<void>& owner,
                                                                  CLIPFORMAT descriptor_format) {
  const std::shared_ptr<CSNamedPipeService> service(owner, &service_);
  return std::make_shared<CrossSessionReader>(descriptor_format, PeerLink(service, current_peer()));
}

std::error_code CSMessageHandler::OnMessage(const PeerRequest& request) {
  switch (request.message.command()) {
    case NpCommand::STREAM_GET_DATA: return recv_get_data(request, callbacks_.may_serve(request.sender.kind));
    case NpCommand::STREAM_OPEN:
      return recv_open_stream(request, callbacks_.may_serve(request.sender.kind), streams_);
    case NpCommand::STREAM_CLOSE: return recv_close_stream(request, streams_);
    case NpCommand::STREAM_READ: return recv_stream_read(request, streams_);
    case NpCommand::STREAM_SEEK: return recv_stream_seek(request, streams_);
    case NpCommand::STREAM_STAT: return recv_stream_stat(request, streams_);
    default: return recv_clipboard_message(request);
  }
}

// How long a WYN peer keeps a connection is its own affair; its process's end is watched instead.
void CSMessageHandler::on_disconnect(const PeerIdentity& peer, const NamedPipe& pipe, bool last) {
  const NamedPipe* ended = &pipe;
  if (offering_connection_.compare_exchange_strong(ended, nullptr) && peer.kind != PeerKind::Wyn)
    owner_gone(peer);
  // Nobody else may use them, and they take up room that other peers need.
  if (last) close_streams_of(streams_, peer.process);
}

void CSMessageHandler::owner_gone(const PeerIdentity& peer) {
  const basics::Gate::Pass pass(callback_gate_);
  if (pass) callbacks_.on_owner_gone(peer);
}

std::error_code CSMessageHandler::recv_clipboard_message(const PeerRequest& request) {
  const basics::Gate::Pass pass(callback_gate_);
  if (!pass) return make_error_code(std::errc::operation_canceled);
  const PeerIdentity& sender = request.sender;
  switch (request.message.command()) {
    case NpCommand::PLACE_REQUEST: return recv_place(request);
    case NpCommand::FETCH_REQUEST:
      return callbacks_.on_fetch(sender, parse<NpFetchMessage>(request.message).format);
    case NpCommand::FETCH_REPLY: return recv_fetch_reply(request);
    case NpCommand::CANCEL_REQUEST:
      return callbacks_.on_cancel(sender, parse<NpCancelMessage>(request.message).format);
    // We accept these two, but never send them.
    case NpCommand::CLEAR_REQUEST: return {};
    case NpCommand::RECEIVING_DATA: return callbacks_.OnReceivingData();
    default: return make_error_code(std::errc::protocol_error);
  }
}

// The sender waits for the reply whatever becomes of its offer.
std::error_code CSMessageHandler::recv_place(const PeerRequest& request) {
  const std::error_code result = win::boundary(make_error_code(std::errc::protocol_error), [&] {
    return callbacks_.on_place(request.sender, parse<NpPlaceMessage>(request.message).formats);
  });
  if (!result) offering_connection_ = &request.pipe;
  static_cast<void>(request.pipe.WriteIoDataToNp(serialize(NpPlaceReplyMessage{})));
  return result;
}

std::error_code CSMessageHandler::recv_fetch_reply(const PeerRequest& request) {
  const auto reply = parse<NpFetchReplyMessage>(request.message);
  if (reply.status == 0) {
    basics::Bytes kept;
    if (const std::optional<basics::ByteView> data = outside_data(reply.format, reply.raw, kept))
      return callbacks_.on_fetch_data(request.sender, reply.format, *data);
    return callbacks_.on_fetch_error(request.sender, reply.format,
                                     make_error_code(std::errc::invalid_argument));
  }
  return callbacks_.on_fetch_error(request.sender, reply.format, {reply.status, std::generic_category()});
}

}  // namespace clip
