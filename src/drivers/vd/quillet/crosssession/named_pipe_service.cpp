#include "crosssession/named_pipe_service.h"

#include <algorithm>
#include <condition_variable>

#include "win/boundary.h"
#include "win/error.h"
#include "win/process_image.h"

namespace clip {
namespace {

using Clock = std::chrono::steady_clock;

// More messages than this are not kept for a peer that takes none.
constexpr std::size_t kMostDeliveries = 8;
// Each has a thread. A peer keeps one, and for a while the one before.
constexpr std::ptrdiff_t kMostConnectionsOfAPeer = 8;
// How long a connection from a peer waits to learn what kind of peer it is.
constexpr std::chrono::milliseconds kKindPatience{3000};

bool has_ended(const auto& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_future<std::error_code> failed_delivery(std::errc error) {
  std::promise<std::error_code> outcome;
  outcome.set_value(make_error_code(error));
  return outcome.get_future();
}

bool is_among(const PeerKinds& kinds, PeerKind kind) { return std::ranges::find(kinds, kind) != kinds.end(); }

// Unlike one that we cut short, a write that failed by itself may have found the connection closed.
bool may_have_been_closed(std::error_code error) {
  return error && error != win::system_code(ERROR_OPERATION_ABORTED);
}

}  // namespace

// A message that waits for its turn to go out. Whoever comes first decides whether it still goes: the
// sender when it is about to write, or the caller when it will wait no longer.
class CSNamedPipeService::SendClaim {
 public:
  // The sender's. False when the caller has given up.
  [[nodiscard]] bool start() { return move_on(State::Waiting, State::Writing); }
  [[nodiscard]] bool given_up() {
    std::scoped_lock lock(mutex_);
    return state_ == State::Abandoned;
  }
  // When what was begun reached nobody, so that the caller may give up while it is tried again.
  void stand_back() {
    if (move_on(State::Writing, State::Waiting)) changed_.notify_all();
  }
  void written(std::error_code error) {
    std::scoped_lock lock(mutex_);
    if (state_ != State::Writing) return;
    state_ = error ? State::Finished : State::Written;
    result_ = error;
    changed_.notify_all();
  }
  void finish(std::error_code outcome) {
    std::scoped_lock lock(mutex_);
    if (state_ == State::Abandoned || state_ == State::Finished) return;
    state_ = State::Finished;
    result_ = outcome;
    changed_.notify_all();
  }

  // The caller's. A write that is under way ends by the deadline as well, and is waited for.
  [[nodiscard]] std::error_code await(win::Deadline due) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, due, [&] { return state_ == State::Finished; });
    changed_.wait(lock, [&] { return state_ != State::Writing; });
    if (state_ == State::Waiting) {
      state_ = State::Abandoned;
      TRACE(Clipboard, JMV_WARNING, "a message that a peer did not take in time is given up");
      return make_error_code(std::errc::connection_reset);
    }
    return result_;
  }

 private:
  enum class State { Waiting, Writing, Written, Finished, Abandoned };

  bool move_on(State from, State to) {
    std::scoped_lock lock(mutex_);
    if (state_ != from) return false;
    state_ = to;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Waiting;
  std::error_code result_;
};

std::error_code CSNamedPipeService::Delivery::await() const { return claim->await(due); }

CSNamedPipeService::Addressing CSNamedPipeService::Addressing::to(PeerKind kind, win::Deadline deadline) {
  // One that was proven of neither kind may have only what both may, so either pipe will do.
  PeerKinds kinds =
      kind == PeerKind::Unproven ? PeerKinds{PeerKind::Wyn, PeerKind::Regular} : PeerKinds{kind};
  return {std::move(kinds), false, deadline};
}

void CSNamedPipeService::Start() {
  listener_ = std::async(std::launch::async, &CSNamedPipeService::ServiceThread, this, new_instance());
}

void CSNamedPipeService::join() {
  listener_ = {};

  basics::MutexLock lock(mutex_);
  clients_.clear();
  const auto under_way = std::exchange(deliveries_, {});
  lock.unlock();
  for (const auto& [peer, deliveries] : under_way) {
    for (const Delivery& delivery : deliveries) delivery.outcome.wait();
  }
  connections_.clear();
}

void CSNamedPipeService::ServiceThread(std::unique_ptr<NamedPipe> instance) {
  listener_thread_.rebind();
  win::boundary([&] {
    while (instance && AcceptOne(instance))
      connections_.remove_if([](const ConnectionThread& each) { return has_ended(each.thread); });
  });
  listener_thread_.forget();
  TRACE(Clipboard, JMV_STARTEND, "no longer listening");
}

bool CSNamedPipeService::AcceptOne(std::unique_ptr<NamedPipe>& instance) {
  listener_thread_.check();
  const std::error_code error = instance->Listen();
  // A client that came and went before we looked is no reason to stop.
  const bool client_left =
      error == win::system_code(ERROR_NO_DATA) || error == win::system_code(ERROR_BROKEN_PIPE);
  if (stop_.is_set() || (error && !client_left)) return false;
  const std::uint64_t connected = win::system_time();

  // The next instance comes first, so that the pipe's name never disappears.
  std::unique_ptr<NamedPipe> pipe = std::exchange(instance, new_instance());
  // The client may have gone since, and its id passed to another process, which began later.
  const DWORD id = security_.pipe_client_process_id(pipe->handle());
  std::optional<HeldProcess> peer = id == kNoPeer ? std::nullopt : HeldProcess::open(id);
  if (peer && peer->process().started > connected) peer.reset();
  const bool trusted = peer && security_.is_trusted_process(peer->process());
  const bool admitted = trusted && std::ranges::count_if(connections_, [&](const ConnectionThread& each) {
                                     return each.peer == peer->process() && !has_ended(each.thread);
                                   }) < kMostConnectionsOfAPeer;
  TRACE(Clipboard, JMV_INFO, "peer=", id, " trusted=", trusted, " admitted=", admitted);
  if (admitted) {
    const PeerProcess process = peer->process();
    enter(process);
    connections_.push_back({process, std::async(std::launch::async, &CSNamedPipeService::Run, this,
                                                CSNamedPipeConnection{std::move(*peer), std::move(pipe)})});
  }
  return true;
}

std::unique_ptr<NamedPipe> CSNamedPipeService::new_instance() const {
  PipeHandle handle = utils_.create_instance();
  return handle ? std::make_unique<NamedPipe>(api_, std::move(handle), stop_) : nullptr;
}

// What comes on a connection is its process's, so a connection that has outlived its process, in
// another that took over its handle, ends: at once when it is waited on, or at its next message.
void CSNamedPipeService::Run(CSNamedPipeConnection connection) {
  connection.pipe->end_with(connection.peer.handle());
  const PeerIdentity peer{connection.peer.process(), kind_of(connection.peer.process())};
  basics::ReadBuffer buffer;
  const NamedPipe::MessageCallback dispatch = [&](const NpMessage& message) {
    if (connection.peer.has_ended()) return make_error_code(std::errc::no_such_process);
    const std::error_code result = win::boundary(make_error_code(std::errc::protocol_error), [&] {
      return handler_.OnMessage({peer, *connection.pipe, message, buffer});
    });
    TRACE(Clipboard, JMV_INFO, name_of(message.command()), " from ", peer.id(), " result=", result);
    return std::error_code();
  };
  std::error_code error;
  while (!error && !stop_.is_set()) error = connection.pipe->read_from_np(dispatch);
  TRACE(Clipboard, JMV_INFO, "peer ", peer.id(), " ends: ", error);
  const bool last = leave(peer.process);
  win::boundary([&] { handler_.on_disconnect(peer, *connection.pipe, last); });
}

void CSNamedPipeService::enter(const PeerProcess& peer) {
  const basics::MutexLock lock(mutex_);
  ++connected_[peer];
}

bool CSNamedPipeService::leave(const PeerProcess& peer) {
  const basics::MutexLock lock(mutex_);
  const auto entry = connected_.find(peer);
  if (entry == connected_.end()) return true;
  if (--entry->second > 0) return false;
  connected_.erase(entry);
  return true;
}

// A peer is of the kind whose pipe it proved to serve when our connection to it was made. A peer that
// connects to us is connected to in turn, for the answers that it may be sent.
PeerKind CSNamedPipeService::kind_of(const PeerProcess& peer) {
  const std::shared_ptr<CSNamedPipeClient> client = GetOrCreateClient(peer);
  if (!client) return PeerKind::Unproven;
  if (!client->reached) {
    // Whoever holds the lock for longer has reached the peer by then.
    std::unique_lock lock(client->mutex, kKindPatience);
    if (lock && !client->pipe) static_cast<void>(Connect(*client, peer.id, Addressing().kinds));
  }
  const PeerKind kind = client->reached ? client->kind.load() : PeerKind::Unproven;
  constexpr const char* kKindNames[] = {"WYN", "regular", "of no proven kind"};
  TRACE(Clipboard, JMV_INFO, "peer ", peer.id, " is ", kKindNames[static_cast<int>(kind)]);
  return kind;
}

std::error_code CSNamedPipeService::SendToPeer(const PeerIdentity& peer, IoData frame,
                                               std::chrono::milliseconds patience) {
  if (!is_other_process(peer.id())) return make_error_code(std::errc::invalid_argument);
  return deliver(peer.process, std::make_shared<IoData>(std::move(frame)), nullptr,
                 Addressing::to(peer.kind, Clock::now() + patience))
      .await();
}

// Peers are only verified on the threads that send to them, each once in its life; what takes long is
// left behind when patience runs out.
std::error_code CSNamedPipeService::BroadcastAndReceive(IoData frame, std::chrono::milliseconds patience) {
  const auto start = Clock::now();
  const auto discovered = start + std::min(patience, kDiscoveryPatience);
  const PeerKinds kinds = utils_.announced_kinds();
  std::vector<DWORD> peers = kinds.empty() ? std::vector<DWORD>() : utils_.EnumeratePeers(discovered);
  std::erase_if(peers,
                [&](DWORD peer) { return Clock::now() >= discovered || !security_.may_be_trusted(peer); });
  keep_only_clients_of(peers);

  const auto shared_frame = std::make_shared<IoData>(std::move(frame));
  const NamedPipe::MessageCallback accept_reply = [](const NpMessage& reply) {
    static_cast<void>(parse<NpPlaceReplyMessage>(reply));
    return std::error_code();
  };
  std::vector<Delivery> deliveries;
  deliveries.reserve(peers.size());
  // One that has gone since it was listed is not reached.
  for (const DWORD id : peers) {
    const PeerProcess peer = process_now(id).value_or(PeerProcess{id});
    deliveries.push_back(deliver(peer, shared_frame, accept_reply, {kinds, true, start + patience}));
  }

  std::error_code first_error;
  for (const Delivery& delivery : deliveries) {
    const std::error_code error = delivery.await();
    if (!first_error) first_error = error;
  }
  return first_error;
}

CSNamedPipeService::Delivery CSNamedPipeService::deliver(const PeerProcess& peer,
                                                         std::shared_ptr<const IoData> frame,
                                                         NamedPipe::MessageCallback on_reply,
                                                         Addressing addressing) {
  const auto claim = std::make_shared<SendClaim>();
  const auto failed = [&](std::errc error) {
    claim->finish(make_error_code(error));
    return Delivery{failed_delivery(error), {}, claim};
  };
  const basics::MutexLock lock(mutex_);
  if (stop_.is_set()) return failed(std::errc::connection_reset);
  for (auto& [id, queue] : deliveries_)
    std::erase_if(queue, [](const Delivery& each) { return has_ended(each.outcome); });
  std::erase_if(deliveries_, [](const auto& entry) { return entry.second.empty(); });

  // A later process with the same id neither waits behind these nor inherits what they used up.
  std::deque<Delivery>& queue = deliveries_[peer];
  if (queue.size() == kMostDeliveries) return failed(std::errc::connection_reset);
  // A peer that has used up our patience does not get it again for each further message.
  if (!queue.empty()) addressing.deadline = std::min(queue.back().due, addressing.deadline);
  addressing.claim = claim.get();
  const win::Deadline due = addressing.deadline;
  auto send = [this, peer,
               before = queue.empty() ? std::shared_future<std::error_code>() : queue.back().outcome,
               frame = std::move(frame), on_reply = std::move(on_reply), addressing = std::move(addressing),
               claim]() mutable {
    if (before.valid()) std::exchange(before, {}).wait();
    const std::error_code outcome =
        SendAndReceive(peer, *std::exchange(frame, nullptr), on_reply, addressing);
    claim->finish(outcome);
    return outcome;
  };
  return queue.emplace_back(Delivery{std::async(std::launch::async, std::move(send)), due, claim});
}

std::error_code CSNamedPipeService::SendAndReceive(const PeerIdentity& peer, basics::ByteView frame,
                                                   const NamedPipe::MessageCallback& on_reply) {
  return SendAndReceive(peer.process, frame, on_reply, Addressing::to(peer.kind));
}

std::error_code CSNamedPipeService::SendAndReceive(const PeerProcess& peer, basics::ByteView frame,
                                                   const NamedPipe::MessageCallback& on_reply,
                                                   const Addressing& addressing) {
  const std::shared_ptr<CSNamedPipeClient> client = GetOrCreateClient(peer);
  if (!client) return make_error_code(std::errc::connection_reset);
  std::scoped_lock lock(client->mutex);
  const std::error_code error = exchange(*client, peer.id, frame, on_reply, addressing);
  // A message that was given up before it was written says nothing about the connection.
  if (error && !(addressing.claim && addressing.claim->given_up())) {
    TRACE(Clipboard, JMV_FAILURE, "peer=", peer.id, " error=", error);
    client->pipe.reset();
  }
  return error;
}

// Replies carry nothing that names their request for certain, so a connection on which anything comes
// that was not asked for cannot be trusted with the next request.
std::error_code CSNamedPipeService::exchange(CSNamedPipeClient& client, DWORD peer, basics::ByteView frame,
                                             const NamedPipe::MessageCallback& on_reply,
                                             const Addressing& addressing) const {
  if (client.pipe) {
    switch (client.pipe->unasked()) {
      case NamedPipe::Unasked::Bytes: return make_error_code(std::errc::protocol_error);
      case NamedPipe::Unasked::End: client.pipe.reset(); break;
      case NamedPipe::Unasked::Nothing: break;
    }
  }
  if (!client.pipe && !Connect(client, peer, addressing.kinds))
    return make_error_code(std::errc::connection_reset);
  if (!is_among(addressing.kinds, client.kind)) {
    if (addressing.others_passed_over) return {};
    TRACE(Clipboard, JMV_WARNING, "dropped: ", peer, " no longer serves the pipe of its kind");
    return make_error_code(std::errc::connection_refused);
  }
  if (addressing.claim && !addressing.claim->start()) return make_error_code(std::errc::connection_reset);

  std::error_code error = client.pipe->WriteIoDataToNp(frame, addressing.deadline);
  // A peer drops its connections whenever its session opens again. A frame that the old connection did
  // not take has reached nobody, so it can go out on a new one, unless the caller gives up meanwhile.
  if (may_have_been_closed(error)) {
    if (addressing.claim) addressing.claim->stand_back();
    if (!Connect(client, peer, addressing.kinds)) return make_error_code(std::errc::connection_reset);
    if (addressing.claim && !addressing.claim->start()) return make_error_code(std::errc::connection_reset);
    error = client.pipe->WriteIoDataToNp(frame, addressing.deadline);
  }
  if (addressing.claim) addressing.claim->written(error);
  // A peer that keeps us waiting for its reply beyond the message's time would hold the connection, and
  // every later message to it, for good.
  if (!error && on_reply) {
    error = client.pipe->read_from_np(on_reply, addressing.deadline);
    if (!error && client.pipe->read_more()) error = make_error_code(std::errc::protocol_error);
  }
  // What comes later is found before the next request.
  if (!error) client.pipe->keep_reading();
  return error;
}

// What was meant for a process, or proven of it, is not taken for the next one that is given its id.
std::shared_ptr<CSNamedPipeService::CSNamedPipeClient> CSNamedPipeService::GetOrCreateClient(
    const PeerProcess& peer) {
  if (!is_other_process(peer.id)) return nullptr;
  if (std::shared_ptr<CSNamedPipeClient> client = client_holding(peer)) return client;
  if (!is_running(peer)) {
    TRACE(Clipboard, JMV_WARNING, "dropped: process ", peer.id, " that it was meant for has ended");
    return nullptr;
  }
  const basics::MutexLock lock(mutex_);
  std::shared_ptr<CSNamedPipeClient>& client = clients_[peer.id];
  if (!client || client->started != peer.started) client = std::make_shared<CSNamedPipeClient>(peer.started);
  return client;
}

// A process that a client holds keeps its id, so whether the id is still the process's that began then, and
// whether it still runs, is asked of the process alone, with two system calls fewer for each message than
// looking it up by its id. A client that another thread is using, or that holds no process, leaves it to
// that lookup.
std::shared_ptr<CSNamedPipeService::CSNamedPipeClient> CSNamedPipeService::client_holding(
    const PeerProcess& peer) {
  std::shared_ptr<CSNamedPipeClient> client;
  {
    const basics::MutexLock lock(mutex_);
    const auto known = clients_.find(peer.id);
    if (known == clients_.end() || known->second->started != peer.started) return nullptr;
    client = known->second;
  }
  const std::unique_lock lock(client->mutex, std::try_to_lock);
  if (!lock || !client->process) return nullptr;
  // An ended process keeps its start time while it is held, and the pipe that it served may live on in
  // another process that took over its end.
  const HANDLE process = client->process->handle();
  return !win::has_ended(process) && win::start_time_of(process) == peer.started ? client : nullptr;
}

// While the process is held its id cannot pass to another, which could then serve its pipe.
bool CSNamedPipeService::Connect(CSNamedPipeClient& client, DWORD peer, const PeerKinds& kinds) const {
  client.pipe.reset();
  client.process.reset();
  const PeerProcess process{peer, client.started};
  std::optional<HeldProcess> held = HeldProcess::open(peer);
  if (stop_.is_set() || !held || held->process() != process || held->has_ended() ||
      !security_.is_trusted_process(process))
    return false;
  win::Handle handle;
  PeerKind kind = PeerKind::Regular;
  if (const std::error_code error = utils_.OpenHandleToNp(peer, kinds, stop_, handle, kind)) {
    TRACE(Clipboard, JMV_FAILURE, "no connection to ", peer, ", error=", error);
    return false;
  }
  client.pipe.emplace(api_, PipeHandle(handle.release()), stop_);
  client.process = std::move(held);
  client.pipe->end_with(client.process->handle());
  client.kind = kind;
  client.reached = true;
  return true;
}

// Nothing else would ever close the connection to a peer that has gone.
void CSNamedPipeService::keep_only_clients_of(const std::vector<DWORD>& peers) {
  const basics::MutexLock lock(mutex_);
  std::erase_if(clients_, [&](const auto& entry) {
    return std::find(peers.begin(), peers.end(), entry.first) == peers.end();
  });
}

}  // namespace clip
