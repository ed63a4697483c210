#pragma once

#include "clip/cross_session_interfaces.h"

namespace clip {

// The clipboard shared with the client processes of other sessions. Every change passes through it,
// and it applies the sharing scope to the desktop as well.
[[nodiscard]] std::shared_ptr<ICrossSessionClipboard> CreateCrossSessionClipboard(
    DWORD process_id, ICrossSessionCallbacks& callbacks, std::shared_ptr<IClipboardConfig> config,
    const ClipboardControllerConfig& settings);

}  // namespace clip
