#include "vd/virtual_channel.h"

#include <set>

#include "host/host_link.h"
#include "win/boundary.h"

namespace vd {
namespace {

// The host has no call that takes a hook back, so data may still arrive for a channel that is gone.
std::set<void*> g_hooked_channels;

}  // namespace

VirtualChannel::VirtualChannel(const VdRecord& record, HostDirectWrite direct_write, std::string name,
                               std::uint16_t number)
    : record_(record), direct_write_(direct_write), name_(std::move(name)), number_(number) {}

VirtualChannel::~VirtualChannel() {
  host_thread_.check();
  g_hooked_channels.erase(this);
}

VdStatus VirtualChannel::hook() {
  host_thread_.check();
  g_hooked_channels.insert(this);
  WriteHookRequest hook{};
  hook.Number = number_;
  hook.ArrivalContext = this;
  hook.Arrival = ChannelArrival;
  const VdStatus status = host::set_write_hook(record_, hook);
  context_ = hook.Context;
  queue_write_ = hook.QueueWrite;
  if (status == VdStatus::Success)
    poll_requests_.start([&record = record_, context = context_] { host::request_poll(record, context); });
  return status;
}

VdStatus VirtualChannel::write(const unsigned char* data, std::uint16_t length) const {
  host_thread_.check();
  if (direct_write_) return host::write_directly(direct_write_, context_, number_, {data, length});
  if (!queue_write_) return VdStatus::NoWriteHook;
  const PieceDescriptor piece{length, 0, data};
  return queue_write_(context_, number_, &piece, 1, 0);
}

// Whether the host takes the request changes nothing here: the packets wait for a poll either way.
void VirtualChannel::requestPoll() { poll_requests_.ask(); }

void VirtualChannel::signal_ready_to_write() {
  host_thread_.check();
  if (ready_handler_) ready_handler_(*this);
}

void VirtualChannel::ChannelArrival(void* context, std::uint16_t number, const unsigned char* data,
                                    std::uint16_t length) noexcept {
  win::boundary([&] {
    if (!data || !g_hooked_channels.contains(context)) return;
    const auto& channel = *static_cast<VirtualChannel*>(context);
    channel.host_thread_.check();
    if (number == channel.number_ && channel.data_handler_) channel.data_handler_(data, length);
  });
}

}  // namespace vd
