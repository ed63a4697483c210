#include "crosssession/peer_identity.h"

#include "win/process_image.h"

namespace clip {
namespace {

win::Handle open_process(DWORD process_id) {
  return win::Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
}

}  // namespace

std::optional<std::uint64_t> process_start_time(DWORD process_id) {
  const win::Handle process = open_process(process_id);
  return process ? win::start_time_of(process.get()) : std::nullopt;
}

std::optional<PeerProcess> process_now(DWORD process_id) {
  const std::optional<std::uint64_t> started = process_start_time(process_id);
  return started ? std::optional(PeerProcess{process_id, *started}) : std::nullopt;
}

bool is_running(const PeerProcess& process) { return process_start_time(process.id) == process.started; }

std::optional<HeldProcess> HeldProcess::open(DWORD process_id) {
  win::Handle process = open_process(process_id);
  const std::optional<std::uint64_t> started = process ? win::start_time_of(process.get()) : std::nullopt;
  if (!started) return std::nullopt;
  return HeldProcess(std::move(process), {process_id, *started});
}

}  // namespace clip
