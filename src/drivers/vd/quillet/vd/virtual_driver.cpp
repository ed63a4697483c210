#include "vd/virtual_driver.h"

#include "host/host_link.h"
#include "trace/trace.h"

namespace vd {

VirtualDriver::VirtualDriver(const VdRecord& record, host::DriverVersion version,
                             VirtualDriverDelegate& delegate)
    : record_(record), version_(version), delegate_(delegate) {
  const VdStatus status = host::query_capabilities(record_, capabilities_);
  TRACE(Clipboard, JMV_INFO, "status=", status, " capability=", capability());
}

VdStatus VirtualDriver::open(DriverOpenRecord& open_record, std::uint16_t& size) {
  host_thread_.check();
  if (const VdStatus status = delegate_.open(*this); status != VdStatus::Success) return status;
  open_record.ChannelMask = 0;
  for (const auto& [name, channel] : channels_)
    open_record.ChannelMask |= host::channel_bit(channel->number());
  size = sizeof open_record;
  return VdStatus::Success;
}

VdStatus VirtualDriver::close() {
  host_thread_.check();
  const VdStatus status = delegate_.close(*this);
  if (status == VdStatus::Success) channels_.clear();
  return status;
}

VdStatus VirtualDriver::info(DriverInfoRequest& request, std::uint16_t& size) const {
  host_thread_.check();
  return host::describe_driver(record_, version_, request, size);
}

VdStatus VirtualDriver::poll() {
  host_thread_.check();
  for (const auto& [name, channel] : channels_) channel->signal_ready_to_write();
  return channels_.empty() ? VdStatus::NoData : VdStatus::Success;
}

VdStatus VirtualDriver::setInformation(const DriverSetRecord* record) {
  host_thread_.check();
  if (record) delegate_.setInformation(*this, *record);
  return VdStatus::Success;
}

VirtualChannel* VirtualDriver::channel(const std::string& name) {
  host_thread_.check();
  if (const auto known = channels_.find(name); known != channels_.end()) return known->second.get();

  std::uint16_t number = 0;
  if (host::query_channel_number(record_, name.c_str(), number) != VdStatus::Success) return nullptr;
  auto opened = std::make_unique<VirtualChannel>(record_, capabilities_.DirectWrite, name, number);
  if (opened->hook() != VdStatus::Success) return nullptr;
  return channels_.emplace(name, std::move(opened)).first->second.get();
}

void VirtualDriver::removeChannel(const VirtualChannel* channel) {
  host_thread_.check();
  if (channel) channels_.extract(channel->name());
}

bool VirtualDriver::enableChannel(const VirtualChannel& channel) const {
  host_thread_.check();
  return capability() != 0 && host::enable_channel(record_, channel.context()) == VdStatus::Success;
}

}  // namespace vd
