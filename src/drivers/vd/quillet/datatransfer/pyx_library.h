#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// What we import from "PYXLIB.dll", which moves files for the host. Its requests are round trips, and
// their outputs mean nothing unless the status is 0. It calls us back on a thread of its own, and expects
// the reply from inside the callback.

#pragma pack(push, 1)
struct PyxStreamDescriptor {
  std::uint64_t reserved0 = 0;
  std::uint64_t object = 0;
  std::uint64_t reserved16 = 0;
  std::uint32_t sequence = 0;
  std::uint32_t reserved28 = 0;
  std::uint64_t requester = 0;
  std::uint64_t reserved40 = 0;
  std::uint32_t lindex = 0;
};
#pragma pack(pop)
static_assert(sizeof(PyxStreamDescriptor) == 52 && offsetof(PyxStreamDescriptor, lindex) == 48);

namespace pyx {

using Channel = std::uint8_t;
using RequestId = std::uint32_t;
using Status = std::uint32_t;
using StreamId = std::uint64_t;

inline constexpr Channel kChannel = 0;
inline constexpr Status kAnswered = 0;

// The kinds of a data request.
inline constexpr std::uint32_t kUnansweredKind = 0;
inline constexpr std::uint32_t kFileDescriptorKind = 2;

extern "C" {

Status PYX_GetData(Channel, std::uint64_t object, std::uint32_t kind, std::uint32_t format,
                   std::uint32_t lindex, std::uint32_t tymed, HRESULT*, std::uint32_t* tymed_out, void** data,
                   std::uint32_t* length);
Status PYX_OpenStream(Channel, const PyxStreamDescriptor*, std::uint8_t length, HRESULT*, StreamId*);
Status PYX_CloseStream(Channel, StreamId);
Status PYX_Read(Channel, StreamId, std::uint32_t count, HRESULT*, void* buffer, std::uint32_t* read);
Status PYX_Seek(Channel, StreamId, std::int64_t move, std::uint32_t origin, HRESULT*,
                std::uint64_t* position);
Status PYX_Stat(Channel, StreamId, std::uint32_t flags, HRESULT*, std::uint64_t* size);
void PYX_FreeMemory(void* data);

Status PYX_GetDataReply(RequestId, std::uint64_t object, HRESULT, std::uint32_t tymed, const void* data,
                        std::uint32_t length);
Status PYX_OpenStreamReply(RequestId, HRESULT, StreamId);
Status PYX_CloseStreamReply(RequestId, StreamId);
Status PYX_ReadReply(RequestId, StreamId, HRESULT, const void* buffer, std::uint32_t read);
Status PYX_SeekReply(RequestId, StreamId, HRESULT, std::uint64_t position);
Status PYX_StatReply(RequestId, StreamId, HRESULT, const std::uint64_t* size);

Status PYX_AddGetDataCallback(Channel, void* context,
                              void (*)(void*, RequestId, std::uint64_t object, std::uint32_t kind,
                                       std::uint32_t format, std::uint32_t lindex, std::uint32_t tymed));
Status PYX_AddOpenStreamCallback(Channel, void* context,
                                 void (*)(void*, RequestId, const PyxStreamDescriptor*, std::uint8_t length));
Status PYX_AddCloseStreamCallback(Channel, void* context, void (*)(void*, RequestId, StreamId));
Status PYX_AddReadCallback(Channel, void* context, void (*)(void*, RequestId, StreamId, std::uint32_t count));
Status PYX_AddSeekCallback(Channel, void* context,
                           void (*)(void*, RequestId, StreamId, std::int64_t move, std::uint8_t origin));
Status PYX_AddStatCallback(Channel, void* context, void (*)(void*, RequestId, StreamId, std::uint32_t flags));

}  // extern "C"
}  // namespace pyx
