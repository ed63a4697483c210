#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>

#include "basics/read_buffer.h"
#include "basics/thread_affinity.h"
#include "basics/thread_safety.h"
#include "crosssession/named_pipe.h"

namespace clip {

class ICrossSessionSecurity {
 public:
  // Verifies the process unless that has been done in its life. False when its id has passed to another.
  [[nodiscard]] virtual bool is_trusted_process(const PeerProcess& process) const = 0;
  // Without verifying anything: false for a process that has gone or has been found untrusted.
  [[nodiscard]] virtual bool may_be_trusted(DWORD process_id) const = 0;
  [[nodiscard]] virtual DWORD pipe_client_process_id(HANDLE pipe) const = 0;

 protected:
  ~ICrossSessionSecurity() = default;
};

// A message from a verified peer. An answer goes back on the same pipe.
struct PeerRequest {
  const PeerIdentity& sender;  // As proven when the connection was made.
  NamedPipe& pipe;
  const NpMessage& message;
  basics::ReadBuffer& buffer;  // The connection's, for building a reply.
};

class IMessageHandler {
 public:
  // On the thread of the sender's connection. Neither an error nor an exception ends the connection.
  virtual std::error_code OnMessage(const PeerRequest& request) = 0;
  // Last says whether the peer has no other connection to us left.
  virtual void on_disconnect(const PeerIdentity& peer, const NamedPipe& pipe, bool last) = 0;

 protected:
  ~IMessageHandler() = default;
};

// This process's pipes. One thread accepts peers, each accepted connection has a thread that reads its
// messages, up to a few for each peer, and there is one outgoing connection for each peer, opened on first
// use. Both directions are verified.
// The owner starts and stops it once; any thread may send.
class CSNamedPipeService {
 public:
  // How long a sender stays for a message that a peer is slow to take.
  static constexpr std::chrono::milliseconds kPatience{5000};
  // How much of that the listing of peers may take.
  static constexpr std::chrono::milliseconds kDiscoveryPatience{1000};

  CSNamedPipeService(IMessageHandler& handler, const ICrossSessionSecurity& security, const Win32Api& api,
                     const INamedPipeUtils& utils)
      : handler_(handler), security_(security), api_(api), utils_(utils) {}
  ~CSNamedPipeService() {
    Stop();
    join();
  }

  // Peers can find the pipe as soon as this returns.
  void Start();
  // Ends every read and write that a peer keeps waiting. Whatever is sent afterwards fails.
  void Stop() { stop_.set(); }
  // After Stop: waits for the threads.
  void join();

  // These two are also called on the host's thread, which a silent peer must not hang. So the messages go
  // out in order on other threads. When patience runs out, a message that has not been written by then
  // never is, and its send fails with connection_reset; one that has been is sent.
  // A message for a peer goes to that process alone, and only while it serves the pipe of its kind; one
  // for a process that has ended is dropped, whoever has its id now.
  std::error_code SendToPeer(const PeerIdentity& peer, IoData frame,
                             std::chrono::milliseconds patience = kPatience);
  // To every peer to which the sharing scope announces our copies. Each answers with a message that says
  // nothing, and a peer whose answer has not come when patience runs out loses its connection. The first
  // error is the result.
  std::error_code BroadcastAndReceive(IoData frame, std::chrono::milliseconds patience = kPatience);

  // Waits for the reply for as long as it takes. Without a callback, none is expected. A reply that
  // comes with more bytes behind it, and bytes that come unasked, end the connection.
  [[nodiscard]] std::error_code SendAndReceive(const PeerIdentity& peer, basics::ByteView frame,
                                               const NamedPipe::MessageCallback& on_reply);

 private:
  class SendClaim;

  // A reply belongs to its request only by following it, so the lock is held for both.
  struct CSNamedPipeClient {
    explicit CSNamedPipeClient(std::uint64_t process_started) : started(process_started) {}

    const std::uint64_t started;  // Of the process, which a later one with the same id is told apart by.
    std::timed_mutex mutex;
    // Held while the pipe is open, whose calls end when the process does, whoever else holds its end.
    std::optional<HeldProcess> process;
    std::optional<NamedPipe> pipe;
    // Of the last pipe that was opened.
    std::atomic<bool> reached{false};
    std::atomic<PeerKind> kind{PeerKind::Regular};
  };

  // Held for as long as the connection lives, so that its id stays the peer's.
  struct CSNamedPipeConnection {
    HeldProcess peer;
    std::unique_ptr<NamedPipe> pipe;
  };

  // How a message goes out: to whom, by when, and whether it is still wanted.
  struct Addressing {
    PeerKinds kinds{PeerKind::Wyn, PeerKind::Regular};
    // A peer of another kind is passed over, as in a broadcast; otherwise the message is dropped.
    bool others_passed_over = true;
    win::Deadline deadline = win::kNoDeadline;
    SendClaim* claim = nullptr;

    // For a peer of that kind, and nobody else.
    [[nodiscard]] static Addressing to(PeerKind kind, win::Deadline deadline = win::kNoDeadline);
  };

  struct Delivery {
    std::shared_future<std::error_code> outcome;
    win::Deadline due;
    std::shared_ptr<SendClaim> claim;

    [[nodiscard]] std::error_code await() const;
  };

  void ServiceThread(std::unique_ptr<NamedPipe> instance);
  [[nodiscard]] bool AcceptOne(std::unique_ptr<NamedPipe>& instance);
  [[nodiscard]] std::unique_ptr<NamedPipe> new_instance() const;
  void Run(CSNamedPipeConnection connection);
  [[nodiscard]] PeerKind kind_of(const PeerProcess& peer);
  void enter(const PeerProcess& peer) EXCLUDES(mutex_);
  // Whether that was the peer's last connection.
  [[nodiscard]] bool leave(const PeerProcess& peer) EXCLUDES(mutex_);

  [[nodiscard]] std::shared_ptr<CSNamedPipeClient> GetOrCreateClient(const PeerProcess& peer)
      EXCLUDES(mutex_);
  [[nodiscard]] std::shared_ptr<CSNamedPipeClient> client_holding(const PeerProcess& peer) EXCLUDES(mutex_);
  [[nodiscard]] bool Connect(CSNamedPipeClient& client, DWORD peer, const PeerKinds& kinds) const;
  [[nodiscard]] std::error_code SendAndReceive(const PeerProcess& peer, basics::ByteView frame,
                                               const NamedPipe::MessageCallback& on_reply,
                                               const Addressing& addressing);
  [[nodiscard]] std::error_code exchange(CSNamedPipeClient& client, DWORD peer, basics::ByteView frame,
                                         const NamedPipe::MessageCallback& on_reply,
                                         const Addressing& addressing) const;
  void keep_only_clients_of(const std::vector<DWORD>& peers) EXCLUDES(mutex_);
  [[nodiscard]] Delivery deliver(const PeerProcess& peer, std::shared_ptr<const IoData> frame,
                                 NamedPipe::MessageCallback on_reply, Addressing addressing) EXCLUDES(mutex_);

  IMessageHandler& handler_;
  const ICrossSessionSecurity& security_;
  const Win32Api& api_;
  const INamedPipeUtils& utils_;
  const win::Event stop_{win::Event::Reset::Manual};

  struct ConnectionThread {
    PeerProcess peer;
    std::future<void> thread;
  };

  // Destroying the last future of std::async joins its thread.
  std::future<void> listener_;
  basics::ThreadAffinity listener_thread_{basics::ThreadAffinity::Bind::ToFirstCheck};
  std::list<ConnectionThread> connections_;  // The listener's, until it has ended.

  basics::Mutex mutex_;
  std::map<DWORD, std::shared_ptr<CSNamedPipeClient>> clients_ GUARDED_BY(mutex_);
  std::map<PeerProcess, std::deque<Delivery>> deliveries_ GUARDED_BY(mutex_);
  // How many connections each peer has to us.
  std::map<PeerProcess, int> connected_ GUARDED_BY(mutex_);
};

}  // namespace clip
