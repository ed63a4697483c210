#include "pyxlib/pyxlib.h"

#include <atomic>
#include <utility>

#include "support/worker.h"

#define EXPORT extern "C" __declspec(dllexport)

namespace standin {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr u32 kNoSession = 7;
constexpr u64 kObject = 0x0B1EC7;

struct Callbacks {
  void (*get_data)(void*, u32, u64, u32, u32, u32, u32);
  void (*open)(void*, u32, const void*, u8);
  void (*close)(void*, u32, u64);
  void (*read)(void*, u32, u64, u32);
  void (*seek)(void*, u32, u64, i64, u8);
  void (*stat)(void*, u32, u64, u32);
  std::string added;
};

struct Reply {
  HRESULT result = StreamLibrary::kUnanswered;
  u64 number = 0;
  Bytes data;
};

class Library final : public StreamLibrary {
 public:
  void attach(FarSide& side) override {
    thread_ = new Worker;
    far_side = &side;
  }
  void detach() override {
    far_side = nullptr;
    delete std::exchange(thread_, nullptr);
  }
  Outcome ask_data(u32 kind) override {
    return data_of(ask(&Callbacks::get_data, kObject, kind, 0U, ~0U, 1U));
  }
  Number ask_open(const void* descriptor, u8 length) override {
    return number_of(ask(&Callbacks::open, descriptor, length));
  }
  HRESULT ask_close(u64 stream) override { return ask(&Callbacks::close, stream).result; }
  Outcome ask_read(u64 stream, u32 count) override {
    Bytes data(count);
    const Number read = ask_read_into(stream, data);
    data.resize(read.value);
    return {read.result, std::move(data)};
  }
  Number ask_read_into(u64 stream, std::span<u8> buffer) override {
    return thread_->call([&] {
      read_target = buffer;
      return number_of(ask(&Callbacks::read, stream, static_cast<u32>(buffer.size())));
    });
  }
  Number ask_seek(u64 stream, i64 move, u8 origin) override {
    return number_of(ask(&Callbacks::seek, stream, move, origin));
  }
  Number ask_stat(u64 stream) override { return number_of(ask(&Callbacks::stat, stream, 0U)); }
  void on_library_thread(const std::function<void()>& task) override { thread_->call(task); }

  std::string callbacks_added() override { return callbacks().added; }
  int buffers_out() override { return buffers; }

  template <typename Callback>
  u32 add(char letter, Callback Callbacks::*slot, Callback callback) {
    std::scoped_lock lock(mutex_);
    callbacks_.*slot = callback;
    callbacks_.added += letter;
    return 0;
  }

  // Counts only from inside the callback, on its thread.
  u32 reply(u32 request, Reply given) {
    if (!thread_->is_current() || request != request_) return kNoSession;
    reply_ = reply_.result == kUnanswered ? std::move(given) : Reply{kAnsweredTwice, 0, {}};
    return 0;
  }

  std::atomic<FarSide*> far_side{nullptr};
  std::atomic<int> buffers{0};
  std::span<u8> read_target;

 private:
  static Outcome data_of(Reply reply) { return {reply.result, std::move(reply.data)}; }
  static Number number_of(const Reply& reply) { return {reply.result, reply.number}; }

  Callbacks callbacks() {
    std::scoped_lock lock(mutex_);
    return callbacks_;
  }

  template <typename Callback, typename... Arguments>
  Reply ask(Callback Callbacks::*slot, Arguments... arguments) {
    return thread_->call([&] {
      if (const Callback callback = callbacks().*slot) callback(nullptr, ++request_, arguments...);
      return std::exchange(reply_, {});
    });
  }

  Worker* thread_ = nullptr;  // Never joined by a destructor, which would run under the loader lock.
  std::mutex mutex_;
  Callbacks callbacks_{};
  u32 request_ = 0;
  Reply reply_;
};

Library g_library;

// The outputs of a request that was not answered are rubbish, as they may be with a real library.
template <typename Value>
u32 request_number(HRESULT* result, Value* value, auto request) {
  Number answer;
  FarSide* side = g_library.far_side;
  const u32 status = side ? request(*side, answer) : kNoSession;
  *result = status == 0 ? answer.result : S_OK;
  *value = static_cast<Value>(status == 0 ? answer.value : 1);
  return status;
}

}  // namespace

EXPORT StreamLibrary* standin_stream_library() { return &g_library; }

EXPORT u32 PYX_GetData(u8, u64, u32 kind, u32 format, u32, u32, HRESULT* result, u32* tymed, void** data,
                       u32* length) {
  Outcome answer;
  FarSide* side = g_library.far_side;
  if (const u32 status = side ? side->get_data(kind, format, answer) : kNoSession) return status;
  *result = answer.result;
  *tymed = 1;
  *length = static_cast<u32>(answer.data.size());
  *data = HeapAlloc(GetProcessHeap(), 0, *length);
  std::copy(answer.data.begin(), answer.data.end(), static_cast<u8*>(*data));
  ++g_library.buffers;
  return 0;
}

EXPORT void PYX_FreeMemory(void* data) {
  HeapFree(GetProcessHeap(), 0, data);
  --g_library.buffers;
}

EXPORT u32 PYX_OpenStream(u8, const u8* descriptor, u8 length, HRESULT* result, u64* stream) {
  return request_number(result, stream, [&](FarSide& side, Number& out) {
    return side.open_stream({descriptor, length}, out);
  });
}

EXPORT u32 PYX_CloseStream(u8, u64 stream) {
  FarSide* side = g_library.far_side;
  return side ? side->close_stream(stream) : kNoSession;
}

EXPORT u32 PYX_Read(u8, u64 stream, u32 count, HRESULT* result, u8* buffer, u32* read) {
  return request_number(result, read, [&](FarSide& side, Number& out) {
    return side.read(stream, {buffer, count}, out);
  });
}

EXPORT u32 PYX_Seek(u8, u64 stream, i64 move, u32 origin, HRESULT* result, u64* position) {
  return request_number(result, position,
                        [&](FarSide& side, Number& out) { return side.seek(stream, move, origin, out); });
}

EXPORT u32 PYX_Stat(u8, u64 stream, u32, HRESULT* result, u64* size) {
  return request_number(result, size, [&](FarSide& side, Number& out) { return side.stat(stream, out); });
}

EXPORT u32 PYX_GetDataReply(u32 request, u64 object, HRESULT result, u32 tymed, const void* data,
                            u32 length) {
  return object == kObject && tymed == 1 ? g_library.reply(request, {result, 0, copy_of(data, length)})
                                         : kNoSession;
}
EXPORT u32 PYX_OpenStreamReply(u32 request, HRESULT result, u64 stream) {
  return g_library.reply(request, {result, stream, {}});
}
EXPORT u32 PYX_CloseStreamReply(u32 request, u64 stream) {
  return g_library.reply(request, {S_OK, stream, {}});
}
EXPORT u32 PYX_ReadReply(u32 request, u64, HRESULT result, const void* buffer, u32 read) {
  if (read > g_library.read_target.size()) return kNoSession;
  std::copy_n(static_cast<const u8*>(buffer), read, g_library.read_target.data());
  return g_library.reply(request, {result, read, {}});
}
EXPORT u32 PYX_SeekReply(u32 request, u64, HRESULT result, u64 position) {
  return g_library.reply(request, {result, position, {}});
}
EXPORT u32 PYX_StatReply(u32 request, u64, HRESULT result, const u64* size) {
  return g_library.reply(request, {result, *size, {}});
}

EXPORT u32 PYX_AddOpenStreamCallback(u8, void*, decltype(Callbacks::open) call) {
  return g_library.add('O', &Callbacks::open, call);
}
EXPORT u32 PYX_AddCloseStreamCallback(u8, void*, decltype(Callbacks::close) call) {
  return g_library.add('C', &Callbacks::close, call);
}
EXPORT u32 PYX_AddStatCallback(u8, void*, decltype(Callbacks::stat) call) {
  return g_library.add('T', &Callbacks::stat, call);
}
EXPORT u32 PYX_AddSeekCallback(u8, void*, decltype(Callbacks::seek) call) {
  return g_library.add('S', &Callbacks::seek, call);
}
EXPORT u32 PYX_AddReadCallback(u8, void*, decltype(Callbacks::read) call) {
  return g_library.add('R', &Callbacks::read, call);
}
EXPORT u32 PYX_AddGetDataCallback(u8, void*, decltype(Callbacks::get_data) call) {
  return g_library.add('G', &Callbacks::get_data, call);
}

}  // namespace standin
