#pragma once

#include <map>
#include <memory>
#include <string>

#include "basics/thread_affinity.h"
#include "host/procedure_set.h"
#include "vd/virtual_channel.h"

namespace vd {

class VirtualDriver;

// What a concrete driver plugs into the frame.
class VirtualDriverDelegate {
 public:
  virtual ~VirtualDriverDelegate() = default;
  [[nodiscard]] virtual VdStatus open(VirtualDriver& driver) = 0;
  [[nodiscard]] virtual VdStatus close(VirtualDriver& driver) = 0;
  virtual void setInformation(VirtualDriver& driver, const DriverSetRecord& record) = 0;
};

// Answers the host's procedures and owns the channels. Lives on the host's thread.
class VirtualDriver {
 public:
  VirtualDriver(const VdRecord& record, host::DriverVersion version, VirtualDriverDelegate& delegate);

  [[nodiscard]] VdStatus open(DriverOpenRecord& open_record, std::uint16_t& size);
  [[nodiscard]] VdStatus close();
  [[nodiscard]] VdStatus info(DriverInfoRequest& request, std::uint16_t& size) const;
  [[nodiscard]] VdStatus poll();
  [[nodiscard]] VdStatus setInformation(const DriverSetRecord* record);

  // Opens the channel on first use. Null when the host refuses it.
  [[nodiscard]] VirtualChannel* channel(const std::string& name);
  void removeChannel(const VirtualChannel* channel);
  bool enableChannel(const VirtualChannel& channel) const;

  [[nodiscard]] std::uint16_t capability() const { return capabilities_.Capability; }

 private:
  const basics::ThreadAffinity host_thread_;
  const VdRecord& record_;
  const host::DriverVersion version_;
  VirtualDriverDelegate& delegate_;
  CapabilitiesQuery capabilities_{};
  std::map<std::string, std::unique_ptr<VirtualChannel>> channels_;
};

}  // namespace vd
