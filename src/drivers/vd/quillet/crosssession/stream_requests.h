#pragma once

#include "crosssession/named_pipe_service.h"

// A peer's requests for the files of our session. Each is passed to the stream-transfer library on the
// connection's thread and answered with what came back; nothing is kept between them. Those that open
// the way to a file fail when the peer is not permitted.
namespace clip {

std::error_code recv_get_data(const PeerRequest& request, bool permitted);
std::error_code recv_open_stream(const PeerRequest& request, bool permitted);
std::error_code recv_close_stream(const PeerRequest& request);
std::error_code recv_stream_read(const PeerRequest& request);
std::error_code recv_stream_seek(const PeerRequest& request);
std::error_code recv_stream_stat(const PeerRequest& request);

}  // namespace clip
