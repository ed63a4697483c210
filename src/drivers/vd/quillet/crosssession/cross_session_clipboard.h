#pragma once

#include "clip/cross_session_interfaces.h"

namespace clip {

// The endpoint that stands for the other sessions on this desktop. Every change passes through it, and
// it applies the sharing scope to the desktop as well.
[[nodiscard]] std::shared_ptr<ICrossSessionClipboard> CreateCrossSessionClipboard(
    DWORD process_id, ICrossSessionCallbacks& callbacks, std::shared_ptr<IClipboardConfig> config,
    const ClipboardControllerConfig& settings);

}  // namespace clip
