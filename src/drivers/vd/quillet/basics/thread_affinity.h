#pragma once

#include <atomic>
#include <cstdio>
#include <thread>
#include <type_traits>

namespace basics {

// The thread that something belongs to, for the rules that its comments state: "on the listener thread",
// "not on the thread itself". It is the thread that made it or, for one made unbound, the first that
// checks. In the checked build a check on another thread ends the process on the spot, with a message:
// neither an exception boundary nor a COM stub can catch that. A release build keeps and checks nothing;
// the class is a template only so that the checks it leaves out need not compile there.
template <bool kChecked>
class BasicThreadAffinity {
 public:
  // Where a check was made. std::source_location is not to be had with every compiler that builds us.
  struct Caller {
    static Caller here(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                       const char* function = __builtin_FUNCTION()) {
      return {file, line, function};
    }
    const char* file;
    int line;
    const char* function;
  };

  enum class Bind { ToMaker, ToFirstCheck };

  explicit BasicThreadAffinity(Bind bind = Bind::ToMaker) {
    if (bind == Bind::ToMaker) rebind();
  }

  // On its thread.
  void check(Caller caller = Caller::here()) const {
    if constexpr (kChecked) {
      std::thread::id bound{};
      const std::thread::id self = std::this_thread::get_id();
      if (!thread_.compare_exchange_strong(bound, self) && bound != self)
        broken("was called on another thread than its own", caller);
    }
  }

  // Anywhere but on its thread, as before a wait that only that thread could end. Passes while unbound.
  void check_elsewhere(Caller caller = Caller::here()) const {
    if constexpr (kChecked) {
      if (thread_.load() == std::this_thread::get_id()) broken("would wait for its own thread", caller);
    }
  }

  // From now on it belongs to the calling thread.
  void rebind() {
    if constexpr (kChecked) thread_ = std::this_thread::get_id();
  }

  // Until the next check it belongs to no thread, as when its own has ended.
  void forget() {
    if constexpr (kChecked) thread_ = std::thread::id();
  }

 private:
  struct Nothing {};
  using Bound = std::conditional_t<kChecked, std::atomic<std::thread::id>, Nothing>;

  [[noreturn]] static void broken(const char* what, const Caller& caller) {
    std::fprintf(stderr, "%s:%d: %s %s\n", caller.file, caller.line, caller.function, what);
    std::fflush(stderr);
#if defined(_WIN32) && defined(__x86_64__)
    // What __fastfail compiles to: the system ends the process without asking any handler.
    constexpr unsigned kFatalAppExit = 7;
    asm volatile("int $0x29" : : "c"(kFatalAppExit));
#endif
    __builtin_trap();
  }

  [[no_unique_address]] mutable Bound thread_{};
};

#ifdef NDEBUG
using ThreadAffinity = BasicThreadAffinity<false>;
#else
using ThreadAffinity = BasicThreadAffinity<true>;
#endif

}  // namespace basics
