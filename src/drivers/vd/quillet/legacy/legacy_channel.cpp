#include "legacy/legacy_channel.h"

#include "host/host_link.h"
#include "trace/trace.h"

namespace {

constexpr std::size_t kLargestWrite = 4996;
constexpr std::uint32_t kPieceSize = 1 << 20;

}  // namespace

LegacyChannel::LegacyChannel(VdRecord& record) : record_(record), max_chunk_(kLargestWrite) {}

VdStatus LegacyChannel::open(DriverOpenRecord& open_record, ArrivalProcedure arrival) {
  host_thread_.check();
  VdStatus status = host::query_channel_number(record_, host::kClipboardChannel, number_);
  if (status != VdStatus::Success) return status;
  open_record.ChannelMask = host::channel_bit(number_);

  WriteHookRequest hook{};
  hook.Number = number_;
  hook.ArrivalContext = &record_;
  hook.Arrival = arrival;
  status = host::set_write_hook(record_, hook);
  if (status != VdStatus::Success) return status;
  context_ = hook.Context;
  poll_requests_.start([&record = record_, context = context_] { host::request_poll(record, context); });

  CapabilitiesQuery capabilities{};
  status = host::query_capabilities(record_, capabilities);
  if (status != VdStatus::Success) return status;
  if (capabilities.Capability == 0) return VdStatus::OpenFailed;
  if (!capabilities.DirectWrite) return VdStatus::NoDirectWrite;
  direct_write_ = capabilities.DirectWrite;
  return host::enable_channel(record_, context_);
}

void LegacyChannel::poll() {
  host_thread_.check();
  const clip::proto::SendQueue::Writer writer = [this](basics::ByteView chunk) -> std::size_t {
    const VdStatus status = host::write_directly(direct_write_, context_, number_, chunk);
    if (status != VdStatus::Success) TRACE(Clipboard, JMV_WARNING, "write refused, status=", status);
    return status == VdStatus::Success ? chunk.size() : 0;
  };
  while (!queue_.write_next_chunk(max_chunk_, writer)) {
  }
}

bool LegacyChannel::QueueWrite(basics::Bytes packet) {
  TRACE(Clipboard, JMV_INFO, "length=", packet.size());
  const clip::proto::SendQueue::Queued queued = queue_.push(std::move(packet), kPieceSize);
  if (queued == clip::proto::SendQueue::Queued::First) request_poll();
  return queued != clip::proto::SendQueue::Queued::Refused;
}

void LegacyChannel::request_poll() { poll_requests_.ask(); }

void LegacyChannel::set_max_chunk(std::size_t size) {
  host_thread_.check();
  max_chunk_ = std::min(size, kLargestWrite);
}

bool LegacyChannel::SendPacketInPieces(basics::Bytes packet) { return QueueWrite(std::move(packet)); }
