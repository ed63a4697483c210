#include "crosssession/named_pipe_service.h"

#include <algorithm>

#include "win/boundary.h"

namespace clip {
namespace {

using Clock = std::chrono::steady_clock;

// More messages than this are not kept for a peer that takes none.
constexpr std::size_t kMostDeliveries = 8;

bool has_ended(const auto& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_future<std::error_code> failed_delivery(std::errc error) {
  std::promise<std::error_code> outcome;
  outcome.set_value(make_error_code(error));
  return outcome.get_future();
}

}  // namespace

std::error_code CSNamedPipeService::Delivery::await() const {
  if (outcome.wait_until(due) == std::future_status::ready) return outcome.get();
  TRACE(Clipboard, JMV_WARNING, "going on without a peer that is silent");
  return {};
}

void CSNamedPipeService::Start() {
  listener_ = std::async(std::launch::async, &CSNamedPipeService::ServiceThread, this, new_instance());
}

void CSNamedPipeService::Join() {
  listener_ = {};

  std::unique_lock lock(mutex_);
  clients_.clear();
  const auto under_way = std::exchange(deliveries_, {});
  lock.unlock();
  for (const auto& [peer, deliveries] : under_way) {
    for (const Delivery& delivery : deliveries) delivery.outcome.wait();
  }
  connections_.clear();
}

void CSNamedPipeService::ServiceThread(std::unique_ptr<NamedPipe> instance) {
  win::boundary([&] {
    while (instance && AcceptOne(instance))
      connections_.remove_if([](auto& thread) { return has_ended(thread); });
  });
  TRACE(Clipboard, JMV_STARTEND, "no longer listening");
}

bool CSNamedPipeService::AcceptOne(std::unique_ptr<NamedPipe>& instance) {
  const std::error_code error = instance->Listen();
  // A client that came and went before we looked is no reason to stop.
  const bool client_left =
      error == win::system_code(ERROR_NO_DATA) || error == win::system_code(ERROR_BROKEN_PIPE);
  if (stop_.is_set() || (error && !client_left)) return false;

  // The next instance comes first, so that the pipe's name never disappears.
  std::unique_ptr<NamedPipe> pipe = std::exchange(instance, new_instance());
  const DWORD peer = security_.pipe_client_process_id(pipe->handle());
  const bool trusted = peer != kNoPeer && security_.is_trusted_process(peer);
  TRACE(Clipboard, JMV_INFO, "peer=", peer, " trusted=", trusted);
  if (trusted) {
    connections_.push_back(std::async(std::launch::async, &CSNamedPipeService::Run, this,
                                      CSNamedPipeConnection{peer, std::move(pipe)}));
  }
  return true;
}

std::unique_ptr<NamedPipe> CSNamedPipeService::new_instance() const {
  win::Handle handle = utils_.CreateInstance();
  return handle ? std::make_unique<NamedPipe>(api_, std::move(handle), stop_) : nullptr;
}

void CSNamedPipeService::Run(CSNamedPipeConnection connection) {
  basics::ReadBuffer buffer;
  const NamedPipe::MessageCallback dispatch = [&](const NpMessage& message) {
    const std::error_code result = win::boundary(make_error_code(std::errc::protocol_error), [&] {
      return handler_.OnMessage({connection.peer, *connection.pipe, message, buffer});
    });
    TRACE(Clipboard, JMV_INFO, name_of(message.command()), " from ", connection.peer, " result=", result);
    return std::error_code();
  };
  std::error_code error;
  while (!error && !stop_.is_set()) error = connection.pipe->ReadFromNp(dispatch);
  TRACE(Clipboard, JMV_INFO, "peer ", connection.peer, " ends: ", error);
  win::boundary([&] { handler_.OnDisconnect(connection.peer, *connection.pipe); });
}

std::error_code CSNamedPipeService::SendToPeer(DWORD peer, IoData frame, std::chrono::milliseconds patience) {
  if (peer == kNoPeer || peer == GetCurrentProcessId()) return make_error_code(std::errc::invalid_argument);
  return deliver(peer, std::make_shared<IoData>(std::move(frame)), nullptr, patience).await();
}

std::error_code CSNamedPipeService::BroadcastAndReceive(IoData frame) {
  const std::vector<DWORD> peers = security_.trusted_peer_processes();
  keep_only_clients_of(peers);

  const auto shared_frame = std::make_shared<IoData>(std::move(frame));
  std::vector<Delivery> deliveries;
  for (const DWORD peer : peers) {
    deliveries.push_back(deliver(
        peer, shared_frame, [](const NpMessage&) { return std::error_code(); }, kPatience));
  }

  std::error_code first_error;
  for (const Delivery& delivery : deliveries) {
    const std::error_code error = delivery.await();
    if (!first_error) first_error = error;
  }
  return first_error;
}

CSNamedPipeService::Delivery CSNamedPipeService::deliver(DWORD peer, std::shared_ptr<const IoData> frame,
                                                         NamedPipe::MessageCallback on_reply,
                                                         std::chrono::milliseconds patience) {
  std::scoped_lock lock(mutex_);
  if (stop_.is_set()) return {failed_delivery(std::errc::connection_reset), {}};
  for (auto& [id, queue] : deliveries_)
    std::erase_if(queue, [](const Delivery& each) { return has_ended(each.outcome); });
  std::erase_if(deliveries_, [](const auto& entry) { return entry.second.empty(); });

  std::deque<Delivery>& queue = deliveries_[peer];
  if (queue.size() == kMostDeliveries) return {failed_delivery(std::errc::timed_out), {}};
  // A peer that has used up our patience does not get it again for each further message.
  const Delivery previous = queue.empty() ? Delivery{{}, Clock::time_point::max()} : queue.back();
  auto send = [this, peer, before = previous.outcome, frame = std::move(frame),
               on_reply = std::move(on_reply)]() mutable {
    if (before.valid()) std::exchange(before, {}).wait();
    return SendAndReceive(peer, *std::exchange(frame, nullptr), on_reply);
  };
  return queue.emplace_back(Delivery{std::async(std::launch::async, std::move(send)),
                                     std::min(previous.due, Clock::now() + patience)});
}

std::error_code CSNamedPipeService::SendAndReceive(DWORD peer, basics::ByteView frame,
                                                   const NamedPipe::MessageCallback& on_reply) {
  const std::shared_ptr<CSNamedPipeClient> client = GetOrCreateClient(peer);
  if (!client) return make_error_code(std::errc::connection_reset);
  std::scoped_lock lock(client->mutex);

  // A peer drops its connections whenever its session opens again. A frame that the old connection did
  // not take has reached nobody, so it can go out on a new one.
  std::error_code error;
  if (!client->pipe || client->pipe->WriteIoDataToNp(frame)) {
    if (!Connect(*client, peer)) return make_error_code(std::errc::connection_reset);
    error = client->pipe->WriteIoDataToNp(frame);
  }
  if (!error && on_reply) error = client->pipe->ReadFromNp(on_reply);
  if (error) {
    TRACE(Clipboard, JMV_FAILURE, "peer=", peer, " error=", error);
    client->pipe.reset();
  }
  return error;
}

std::shared_ptr<CSNamedPipeService::CSNamedPipeClient> CSNamedPipeService::GetOrCreateClient(DWORD peer) {
  std::scoped_lock lock(mutex_);
  if (peer == kNoPeer || peer == GetCurrentProcessId()) return nullptr;
  std::shared_ptr<CSNamedPipeClient>& client = clients_[peer];
  if (!client) client = std::make_shared<CSNamedPipeClient>();
  return client;
}

// Anybody can serve a pipe under a trusted process's name, so the server's id is checked as well.
bool CSNamedPipeService::Connect(CSNamedPipeClient& client, DWORD peer) const {
  client.pipe.reset();
  if (stop_.is_set() || !security_.is_trusted_process(peer)) return false;
  win::Handle handle;
  const std::error_code error = utils_.OpenHandleToNp(peer, stop_, handle);
  if (error || security_.pipe_server_process_id(handle.get()) != peer) {
    TRACE(Clipboard, JMV_FAILURE, "no connection to ", peer, ", error=", error);
    return false;
  }
  client.pipe.emplace(api_, std::move(handle), stop_);
  return true;
}

// Nothing else would ever close the connection to a peer that has gone.
void CSNamedPipeService::keep_only_clients_of(const std::vector<DWORD>& peers) {
  std::scoped_lock lock(mutex_);
  std::erase_if(clients_, [&](const auto& entry) {
    return std::find(peers.begin(), peers.end(), entry.first) == peers.end();
  });
}

}  // namespace clip
