#include "host/host_link.h"

#include "host/host_libraries.h"

namespace host {
namespace {

constexpr int kQueryEntry = 6;
constexpr int kSetEntry = 7;

struct ChannelRequest {
  HostContext context;
  std::uint32_t arguments[2];
};

template <typename Buffer>
VdStatus call(const VdRecord& record, int entry, InformationClass information_class, Buffer& buffer) {
  const LinkRecord* link = record.HostLink;
  auto* procedure =
      table_entry<VdStatus(void*, HostRequest*, std::uint16_t*)>(link ? link->Procedures : nullptr, entry);
  if (!procedure) return VdStatus::NoProcedureTable;

  HostRequest request{information_class, 0, &buffer, sizeof buffer, {}};
  std::uint16_t size = sizeof request;
  return procedure(link->LibraryData, &request, &size);
}

}  // namespace

VdStatus query_channel_number(const VdRecord& record, const char* name, std::uint16_t& number) {
  host_thread().check();
  ChannelNumberQuery query{name, 0, {}};
  const VdStatus status = call(record, kQueryEntry, InformationClass::ChannelNumber, query);
  number = query.Number;
  return status;
}

VdStatus query_capabilities(const VdRecord& record, CapabilitiesQuery& capabilities) {
  host_thread().check();
  capabilities = {};
  const VdStatus status = call(record, kQueryEntry, InformationClass::Capabilities, capabilities);
  if (status != VdStatus::Success) capabilities = {};
  return status;
}

VdStatus set_write_hook(const VdRecord& record, WriteHookRequest& hook) {
  host_thread().check();
  return call(record, kSetEntry, InformationClass::WriteHook, hook);
}

VdStatus enable_channel(const VdRecord& record, HostContext context) {
  host_thread().check();
  ChannelRequest request{context, {1, 1}};
  return call(record, kSetEntry, InformationClass::EnableChannel, request);
}

VdStatus request_poll(const VdRecord& record, HostContext context) {
  ChannelRequest request{context, {}};
  return call(record, kSetEntry, InformationClass::RequestPoll, request);
}

VdStatus write_directly(HostDirectWrite write, HostContext context, std::uint16_t number,
                        basics::ByteView data) {
  host_thread().check();
  return write(static_cast<std::uint32_t>(context), number, data.data(),
               static_cast<std::uint32_t>(data.size()), 0, 1);
}

}  // namespace host
