#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/bytes.h"

// An object in a process of its own, whose member functions are called over that process's standard
// input and output.
namespace standin {

// Carries plain values, containers and pairs of them, and structures that list their fields.
class Parcel {
 public:
  Parcel() = default;
  explicit Parcel(Bytes bytes) { bytes_.swap(bytes); }

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

  template <typename T>
  void put(const T& value) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      bytes_.add(raw(value));
    } else if constexpr (std::is_same_v<T, Bytes>) {
      bytes_.u64(value.size()).add(value);
    } else if constexpr (requires { value.begin(); }) {
      put(value.size());
      for (const auto& element : value) put(element);
    } else if constexpr (requires { value.second; }) {
      put(value.first), put(value.second);
    } else {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): a record names its fields once, for both ways.
      const_cast<T&>(value).fields([this](const auto&... each) { (put(each), ...); });
    }
  }

  template <typename T>
  T take() {
    T value{};
    if constexpr (std::is_trivially_copyable_v<T>) {
      value = field<T>(bytes_, std::exchange(cursor_, cursor_ + sizeof(T)));
    } else if constexpr (std::is_same_v<T, Bytes>) {
      const auto size = take<std::size_t>();
      const ByteSpan taken = ByteSpan(bytes_).subspan(std::exchange(cursor_, cursor_ + size), size);
      value = Bytes(taken.begin(), taken.end());
    } else if constexpr (requires { value.begin(); }) {
      for (auto count = take<std::size_t>(); count > 0; --count)
        value.insert(value.end(), take<typename T::value_type>());
    } else if constexpr (requires { value.second; }) {
      return T{take<std::remove_const_t<typename T::first_type>>(), take<typename T::second_type>()};
    } else {
      value.fields([this]<typename... Each>(Each&... each) { ((each = take<Each>()), ...); });
    }
    return value;
  }

 private:
  Build bytes_;
  std::size_t cursor_ = 0;
};

template <typename>
struct Signature;
template <typename R, typename Object, typename... Parameters>
struct Signature<R (Object::*)(Parameters...)> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<Parameters>...>;

  static Arguments take_arguments([[maybe_unused]] Parcel& parcel) {
    return {parcel.take<std::decay_t<Parameters>>()...};
  }
};

template <auto Method>
std::string name_of_method() {
  return __PRETTY_FUNCTION__;
}

class Child {
 public:
  // The program lies beside ours.
  explicit Child(const std::wstring& program);
  Child(const Child&) = delete;
  ~Child();

  // Throws what the function threw there, or because the process has ended.
  template <auto Method, typename... Given>
  auto call(Given&&... given) {
    using Called = Signature<decltype(Method)>;
    Parcel request;
    request.put(name_of_method<Method>());
    std::apply([&](const auto&... each) { (request.put(each), ...); },
               typename Called::Arguments(std::forward<Given>(given)...));
    [[maybe_unused]] Parcel reply = exchange(request);
    if constexpr (!std::is_void_v<typename Called::Result>) return reply.take<typename Called::Result>();
  }

  [[nodiscard]] DWORD process_id() const { return GetProcessId(process_); }
  void kill();

  // To any child, from any thread.
  static inline std::atomic<int> calls_under_way{0};

 private:
  Parcel exchange(const Parcel& request);

  std::mutex mutex_;
  HANDLE process_ = nullptr;
  HANDLE requests_ = nullptr;
  HANDLE replies_ = nullptr;
};

// The child's side.
class Server {
 public:
  template <auto... Methods, typename Object>
  void offer(Object& object) {
    (offer_one<Methods>(object), ...);
  }

  // Until the parent closes its end. Each call is handed to the runner, which chooses its thread.
  void run(const std::function<void(const std::function<void()>&)>& runner = [](const auto& call) {
    call();
  });

 private:
  template <auto Method, typename Object>
  void offer_one(Object& object) {
    methods_[name_of_method<Method>()] = [&object](Parcel& request, [[maybe_unused]] Parcel& reply) {
      using Called = Signature<decltype(Method)>;
      const auto invoke = [&] {
        return std::apply([&](auto&&... each) { return (object.*Method)(std::move(each)...); },
                          Called::take_arguments(request));
      };
      if constexpr (std::is_void_v<typename Called::Result>) {
        invoke();
      } else {
        reply.put(invoke());
      }
    };
  }

  std::map<std::string, std::function<void(Parcel&, Parcel&)>> methods_;
};

// False at the end of the pipe.
// Each call on the pipe moves at most most_per_call bytes.
[[nodiscard]] bool read_exactly(HANDLE pipe, void* buffer, std::size_t size,
                                std::size_t most_per_call = SIZE_MAX);
bool write_all(HANDLE pipe, ByteSpan bytes, std::size_t most_per_call = SIZE_MAX);

}  // namespace standin
