#pragma once

#include <cstddef>
#include <cstdint>

// The records that pass between the host and the driver. Their layout is the host's.

// The host's own results pass through unchanged, so any other number may occur too.
enum class VdStatus : std::int32_t {
  Success = 0,
  NoData = 21,
  NotOpen = 1000,
  WindowFailed = 1001,
  BufferTooSmall = 1004,
  NoProcedureTable = 1011,
  NoWriteHook = 1015,
  NoResources = 1020,
  OpenFailed = 1031,
  CloseRefused = 2202,
  NoDirectWrite = 3211,
};

enum class InformationClass : std::uint32_t {
  LastError = 0,
  WriteHook = 10,
  ChannelNumber = 33,
  BufferLength = 34,
  Capabilities = 86,
  RequestPoll = 91,
  EnableChannel = 92,
};

// An array of procedures, each with a signature of its own.
using HostLibraryTable = void (*const*)();

struct LinkRecord {
  std::uint32_t reserved0;
  std::uint16_t ProcedureCount;
  HostLibraryTable Procedures;
  void* LibraryData;
  std::uint64_t reserved24[3];
  HostLibraryTable BindingTable;  // Only in the record given to Load.
};
static_assert(offsetof(LinkRecord, ProcedureCount) == 4 && offsetof(LinkRecord, Procedures) == 8);
static_assert(offsetof(LinkRecord, LibraryData) == 16 && offsetof(LinkRecord, BindingTable) == 48);

struct VdRecord {
  std::uint32_t ChannelMask;
  LinkRecord* HostLink;
  std::int32_t LastError;
  void* Private;
};
static_assert(offsetof(VdRecord, HostLink) == 8 && offsetof(VdRecord, LastError) == 16);
static_assert(offsetof(VdRecord, Private) == 24);

struct DriverOpenRecord {
  std::uint64_t reserved0;
  LinkRecord* HostLink;
  std::uint32_t ChannelMask;
  std::uint64_t reserved24[2];
  std::uint64_t Engine;
};
static_assert(sizeof(DriverOpenRecord) == 48 && offsetof(DriverOpenRecord, HostLink) == 8);
static_assert(offsetof(DriverOpenRecord, ChannelMask) == 16 && offsetof(DriverOpenRecord, Engine) == 40);

struct DriverInfoRequest {
  void* Buffer;
  std::uint16_t BufferLength;
};
static_assert(offsetof(DriverInfoRequest, BufferLength) == 8);

#pragma pack(push, 1)
struct DriverInfoRecord {
  std::uint16_t ByteCount;
  std::uint8_t reserved2;
  std::uint8_t ModuleClass;
  std::uint8_t SecondVersion;
  std::uint8_t FirstVersion;
  std::uint8_t reserved6[30];
  std::uint32_t ChannelMask;
  std::uint16_t Flow;
  std::uint8_t reserved42[6];
};

struct LastErrorRecord {
  std::int32_t Error;
  char Message[288];
};
#pragma pack(pop)
static_assert(sizeof(DriverInfoRecord) == 48 && offsetof(DriverInfoRecord, ChannelMask) == 36);
static_assert(sizeof(LastErrorRecord) == 292);

struct DriverQueryRecord {
  InformationClass Class;
  void* Buffer;
  std::uint32_t BufferLength;
  std::uint32_t ReturnedLength;
};
static_assert(sizeof(DriverQueryRecord) == 24 && offsetof(DriverQueryRecord, ReturnedLength) == 20);

struct DriverSetRecord {
  InformationClass Class;
};

// The padding of what the driver fills in is spelled out, because the host expects zeros there.
struct HostRequest {
  InformationClass Class;
  std::uint32_t reserved4;
  void* Buffer;
  std::uint16_t BufferLength;
  std::uint16_t reserved18[3];
};
static_assert(sizeof(HostRequest) == 24 && offsetof(HostRequest, BufferLength) == 16);

struct PieceDescriptor {
  std::uint32_t Length;
  std::uint32_t reserved4;
  const void* Data;
};
static_assert(sizeof(PieceDescriptor) == 16);

using HostContext = std::uint64_t;
using ArrivalProcedure = void (*)(void* context, std::uint16_t number, const unsigned char* data,
                                  std::uint16_t length);
using HostDirectWrite = VdStatus (*)(std::uint32_t context, std::uint16_t number, const void* data,
                                     std::uint32_t length, std::uint64_t, std::uint32_t);
using HostQueueWrite = VdStatus (*)(HostContext context, std::uint16_t number, const PieceDescriptor* pieces,
                                    std::uint32_t count, std::uint32_t);

struct ChannelNumberQuery {
  const char* Name;
  std::uint16_t Number;
  std::uint16_t reserved10[3];
};
static_assert(sizeof(ChannelNumberQuery) == 16 && offsetof(ChannelNumberQuery, Number) == 8);

struct CapabilitiesQuery {
  std::uint16_t Capability;  // 0: do not open.
  std::uint16_t reserved2[3];
  HostDirectWrite DirectWrite;
  std::uint64_t reserved16[3];
};
static_assert(sizeof(CapabilitiesQuery) == 40 && offsetof(CapabilitiesQuery, DirectWrite) == 8);

struct WriteHookRequest {
  std::uint16_t Number;
  std::uint16_t reserved2[3];
  void* ArrivalContext;
  ArrivalProcedure Arrival;
  HostContext Context;
  std::uint64_t reserved32[5];
  HostQueueWrite QueueWrite;
};
static_assert(sizeof(WriteHookRequest) == 80 && offsetof(WriteHookRequest, Context) == 24);
static_assert(offsetof(WriteHookRequest, QueueWrite) == 72);
