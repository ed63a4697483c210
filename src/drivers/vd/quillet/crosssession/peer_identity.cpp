#include "crosssession/peer_identity.h"

namespace clip {

std::optional<HeldProcess> HeldProcess::open(DWORD process_id) {
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
  const std::optional<std::uint64_t> started = process ? win::start_time_of(process.get()) : std::nullopt;
  if (!started) return std::nullopt;
  return HeldProcess(std::move(process), {process_id, *started});
}

}  // namespace clip
