#pragma once

#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>

#include "basics/read_buffer.h"
#include "crosssession/named_pipe.h"
#include "crosssession/named_pipe_utils.h"

namespace clip {

class ICrossSessionSecurity {
 public:
  [[nodiscard]] virtual bool is_trusted_process(DWORD process_id) const = 0;
  [[nodiscard]] virtual std::vector<DWORD> trusted_peer_processes() const = 0;
  [[nodiscard]] virtual DWORD pipe_client_process_id(HANDLE pipe) const = 0;
  [[nodiscard]] virtual DWORD pipe_server_process_id(HANDLE pipe) const = 0;

 protected:
  ~ICrossSessionSecurity() = default;
};

// A message from a verified peer. An answer goes back on the same pipe.
struct PeerRequest {
  DWORD sender;
  NamedPipe& pipe;
  const NpMessage& message;
  basics::ReadBuffer& buffer;  // The connection's, for building a reply.
};

class IMessageHandler {
 public:
  // On the thread of the sender's connection. Neither an error nor an exception ends the connection.
  virtual std::error_code OnMessage(const PeerRequest& request) = 0;
  virtual void OnDisconnect(DWORD peer, const NamedPipe& pipe) = 0;

 protected:
  ~IMessageHandler() = default;
};

// This process's pipes. One thread accepts peers, each accepted peer has a thread that reads its messages,
// and there is one outgoing connection for each peer, opened on first use. Both directions are verified.
// The owner starts and stops it once; any thread may send.
class CSNamedPipeService {
 public:
  // How long a sender stays for a message that a peer is slow to take.
  static constexpr std::chrono::milliseconds kPatience{5000};

  CSNamedPipeService(IMessageHandler& handler, const ICrossSessionSecurity& security, const Win32Api& api,
                     const INamedPipeUtils& utils)
      : handler_(handler), security_(security), api_(api), utils_(utils) {}
  ~CSNamedPipeService() {
    Stop();
    Join();
  }

  // Peers can find the pipe as soon as this returns.
  void Start();
  // Ends every read and write that a peer keeps waiting. Whatever is sent afterwards fails.
  void Stop() { stop_.set(); }
  // After Stop: waits for the threads.
  void Join();

  // These two are called on the host's thread, which a silent peer must not hang. So the messages go
  // out in order on other threads; when patience runs out the call succeeds and they stay under way.
  std::error_code SendToPeer(DWORD peer, IoData frame, std::chrono::milliseconds patience = kPatience);
  // To every trusted peer, each of which answers with a message that says nothing. The first error is
  // the result.
  std::error_code BroadcastAndReceive(IoData frame);

  // Waits for the reply for as long as it takes. Without a callback, none is expected.
  [[nodiscard]] std::error_code SendAndReceive(DWORD peer, basics::ByteView frame,
                                               const NamedPipe::MessageCallback& on_reply);

 private:
  // A reply belongs to its request only by following it, so the lock is held for both.
  struct CSNamedPipeClient {
    std::mutex mutex;
    std::optional<NamedPipe> pipe;
  };

  struct CSNamedPipeConnection {
    DWORD peer;
    std::unique_ptr<NamedPipe> pipe;
  };

  struct Delivery {
    std::shared_future<std::error_code> outcome;
    std::chrono::steady_clock::time_point due;

    [[nodiscard]] std::error_code await() const;
  };

  void ServiceThread(std::unique_ptr<NamedPipe> instance);
  [[nodiscard]] bool AcceptOne(std::unique_ptr<NamedPipe>& instance);
  [[nodiscard]] std::unique_ptr<NamedPipe> new_instance() const;
  void Run(CSNamedPipeConnection connection);

  [[nodiscard]] std::shared_ptr<CSNamedPipeClient> GetOrCreateClient(DWORD peer);
  [[nodiscard]] bool Connect(CSNamedPipeClient& client, DWORD peer) const;
  void keep_only_clients_of(const std::vector<DWORD>& peers);
  [[nodiscard]] Delivery deliver(DWORD peer, std::shared_ptr<const IoData> frame,
                                 NamedPipe::MessageCallback on_reply, std::chrono::milliseconds patience);

  IMessageHandler& handler_;
  const ICrossSessionSecurity& security_;
  const Win32Api& api_;
  const INamedPipeUtils& utils_;
  const win::Event stop_{win::Event::Reset::Manual};

  // Destroying the last future of std::async joins its thread.
  std::future<void> listener_;
  std::list<std::future<void>> connections_;  // The listener's, until it has ended.

  std::mutex mutex_;
  std::map<DWORD, std::shared_ptr<CSNamedPipeClient>> clients_;
  std::map<DWORD, std::deque<Delivery>> deliveries_;
};

}  // namespace clip
