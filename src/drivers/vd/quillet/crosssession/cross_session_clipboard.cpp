#include "crosssession/cross_session_clipboard.h"

#include "basics/thread_affinity.h"
#include "clip/reentrancy_guard.h"
#include "crosssession/message_handler.h"
#include "crosssession/peer_verdicts.h"
#include "win/library_thread.h"

namespace clip {
namespace {

// For the last word to a peer, which must not hold up the driver's close.
constexpr std::chrono::milliseconds kPartingPatience{250};

// Reached from the host's thread, the local clipboard's and those of the connections. Each piece of
// state has its lock, and none is held while anything is called.
class CrossSessionClipboard final : public ICrossSessionClipboard,
                                    private ICrossSessionSecurity,
                                    private ICSMessageCallbacks {
 public:
  CrossSessionClipboard(DWORD process_id, ICrossSessionCallbacks& callbacks,
                        std::shared_ptr<IClipboardConfig> config, const ClipboardControllerConfig& settings)
      : process_id_(process_id),
        callbacks_(callbacks),
        config_(std::move(config)),
        utils_(api_, security_, settings, config_) {}

  ClipboardType clipboard_type() const override { return ClipboardType::CrossSession; }

  void Start() override {
    host_thread_.check();
    expected_signer_.set(security_.get_process_signer_thumbprint(process_id_).value_or(Thumbprint{}));
    verdicts_.forget();
    TRACE(Clipboard, JMV_STARTEND, "signed=", expected_signer_.get() != Thumbprint{}, " scope=", scope());
    handler_.Start();
  }

  std::error_code Stop() override {
    static_cast<void>(win::stop_in_order({stop_steps()}));
    return {};
  }

  // The session may only be opening again, so whoever waits for a fetch is told. Once the handler has
  // stopped, no peer's answer can come for ours.
  win::StopSteps stop_steps() override {
    host_thread_.check();
    return {
        .cut_off =
            [this] {
              if (const std::optional<CrossSessionFetch> served = served_.take()) {
                handler_.send_fetch_reply(served->peer, served->format,
                                          make_error_code(std::errc::operation_canceled), kPartingPatience);
              }
              handler_.Stop();
              offer_.set({});
              if (const std::optional<CrossSessionFetch> pending = pending_.take())
                pending->fail(std::errc::operation_canceled);
            },
        .drain = [this](basics::Deadline by) { return handler_.drained_by(by); },
        // A connection's thread may be waiting for our own session, to read a file for its peer.
        .join = [this] { handler_.join(); },
        .owner = shared_from_this(),
    };
  }

  std::error_code place(ContentPtr content) override {
    const std::optional<ClipboardType> source = content ? content->source_type() : std::nullopt;
    if (!source || source == ClipboardType::CrossSession) return {};
    callbacks_.ignore_owner_process({});
    return source == ClipboardType::Local ? place_from_local(content) : place_from_remote(content);
  }

  void fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) override {
    const CrossSessionFetch request{
        {format, std::move(on_data), std::move(on_error)}, handler_.current_peer(), ++fetches_};
    if (!content()) return request.fail(std::errc::invalid_argument);
    if (const std::optional<CrossSessionFetch> older = pending_.exchange(request))
      older->fail(std::errc::operation_canceled);

    const std::error_code error = handler_.send_fetch(request.peer, format);
    if (error && take(pending_, request.serial)) request.fail(error);
  }

  // By now the current peer may be another than the one that was asked.
  std::error_code cancel(FormatId format) override {
    const std::optional<CrossSessionFetch> pending = pending_.take();
    return pending ? handler_.send_cancel(pending->peer, format) : no_such_fetch();
  }

  std::error_code clear() override { return make_error_code(std::errc::state_not_recoverable); }

  // Peers are not told of progress; they wait without a time-out.
  void receiving_data() override {}

  ContentPtr content() const override { return offer_from(ClipboardType::CrossSession); }

  void clipboard_cleared(bool local_side) override {
    offer_.set({});
    local_side ? callbacks_.clear_remote() : callbacks_.clear_local();
  }

  ContentPtr filter_for_local(const ContentPtr& content) const override {
    if (scope() == kUnscoped) return content;
    return std::make_shared<ClipboardContent>(ClipboardContent{content->source, {}, {}, {}});
  }

  std::shared_ptr<IClipboardReader> create_reader(CLIPFORMAT descriptor_format, CLIPFORMAT) override {
    return handler_.create_reader(shared_from_this(), descriptor_format);
  }

 private:
  // One that we asked of a peer, or, without callbacks, one that a peer asked of us.
  struct CrossSessionFetch : OpenFetch {
    PeerIdentity peer;
    std::uint64_t serial = 0;
  };
  using FetchSlot = basics::Guarded<std::optional<CrossSessionFetch>>;

  static std::error_code no_such_fetch() { return make_error_code(std::errc::no_such_process); }
  static std::error_code busy() { return make_error_code(std::errc::device_or_resource_busy); }

  static std::optional<CrossSessionFetch> take_if(FetchSlot& slot, auto matches) {
    return slot.with([&](std::optional<CrossSessionFetch>& fetch) {
      return fetch && matches(*fetch) ? std::exchange(fetch, std::nullopt) : std::nullopt;
    });
  }
  static std::optional<CrossSessionFetch> take(FetchSlot& slot, std::uint64_t serial) {
    return take_if(slot, [&](const CrossSessionFetch& fetch) { return fetch.serial == serial; });
  }
  // Only the process that was asked can answer, not a later one with its id.
  std::optional<CrossSessionFetch> take_answered(const PeerIdentity& sender, FormatId format) {
    return take_if(pending_, [&](const CrossSessionFetch& fetch) {
      return fetch.peer.process == sender.process && fetch.format == format;
    });
  }

  std::uint32_t scope() const { return utils_.scope(); }

  ContentPtr offer_from(ClipboardType origin) const {
    const ContentPtr offer = offer_.get();
    return offer && offer->source_type() == origin ? offer : nullptr;
  }

  // Every client process sees a desktop copy for itself, so peers are not told.
  std::error_code place_from_local(const ContentPtr& content) {
    const bool reaches_host = !config_ || config_->desktop_reaches_session();
    offer_.set(reaches_host ? content : nullptr);
    return reaches_host ? callbacks_.place_on_remote(content) : callbacks_.clear_remote();
  }

  // Peers hear first, so that they know to ignore the change on the desktop.
  std::error_code place_from_remote(const ContentPtr& content) {
    offer_.set(content);
    const std::error_code announced = handler_.send_place(content->formats);
    const std::error_code placed = callbacks_.place_on_local(filter_for_local(content));
    TRACE(Clipboard, JMV_INFO, "peers: ", announced, ", desktop: ", placed);
    return {};
  }

  // Only what was announced to its kind, which is nothing unless the copy was made in our session.
  bool may_serve(PeerKind kind) const override {
    return utils_.announces_to(kind) && offer_from(ClipboardType::Remote);
  }

  std::error_code on_place(const PeerIdentity& sender, const FormatList& formats) override {
    const ClipboardReentrancyGuard guard(__func__);
    if (!guard) return busy();
    offer_.set({});
    if (!utils_.accepts_offers_from(sender.kind)) return make_error_code(std::errc::invalid_argument);

    handler_.set_current_peer(sender);
    callbacks_.ignore_owner_process(sender.process);
    const auto offer =
        std::make_shared<ClipboardContent>(ClipboardContent{weak_from_this(), weak_from_this(), formats, {}});
    offer_.set(offer);
    callbacks_.place_on_remote(offer);
    return {};
  }

  std::error_code on_fetch(const PeerIdentity& sender, FormatId format) override {
    std::optional<CrossSessionFetch> displaced;
    const std::error_code refusal = start_serving(sender, format, displaced);
    // A peer that asks again has given up its first fetch, and would take this for the answer to the second.
    if (displaced && displaced->peer.process != sender.process) {
      handler_.send_fetch_reply(displaced->peer, displaced->format,
                                make_error_code(std::errc::operation_canceled));
    }
    if (refusal) handler_.send_fetch_reply(sender, format, refusal);
    return refusal;
  }

  std::error_code start_serving(const PeerIdentity& peer, FormatId format,
                                std::optional<CrossSessionFetch>& displaced) {
    const ClipboardReentrancyGuard guard(__func__);
    if (!guard) return busy();
    // The session is asked only for what it offered, as for a paste on the desktop.
    const ContentPtr offer = offer_from(ClipboardType::Remote);
    if (!offer || !offer->has_format(format) || !may_serve(peer.kind))
      return make_error_code(std::errc::invalid_argument);

    const std::uint64_t serial = ++fetches_;
    displaced = served_.exchange(CrossSessionFetch{{format, {}, {}}, peer, serial});
    // The host's answer may come after this clipboard has been replaced.
    const auto answer = [this, alive = weak_from_this(), serial](FormatId id, const auto& outcome) {
      const std::shared_ptr<IClipboard> self = alive.lock();
      if (const auto served = self ? take(served_, serial) : std::nullopt)
        handler_.send_fetch_reply(served->peer, id, outcome);
    };
    callbacks_.fetch_from_remote(format, answer, answer);
    return {};
  }

  std::error_code on_fetch_data(const PeerIdentity& sender, FormatId format, basics::ByteView data) override {
    const std::optional<CrossSessionFetch> answered = take_answered(sender, format);
    if (answered) answered->deliver(data);
    return answered ? std::error_code() : no_such_fetch();
  }

  std::error_code on_fetch_error(const PeerIdentity& sender, FormatId format,
                                 std::error_code error) override {
    const std::optional<CrossSessionFetch> answered = take_answered(sender, format);
    if (answered) answered->fail(error);
    return answered ? std::error_code() : no_such_fetch();
  }

  std::error_code on_cancel(const PeerIdentity& sender, FormatId format) override {
    const ClipboardReentrancyGuard guard(__func__);
    if (!guard) return busy();
    const auto served = take_if(
        served_, [&](const CrossSessionFetch& fetch) { return fetch.peer.process == sender.process; });
    return served && served->format == format ? callbacks_.cancel_on_remote(format) : no_such_fetch();
  }

  // Its fetch would otherwise stay open, and the host's later render requests unanswered.
  void on_owner_gone(const PeerIdentity& peer) override {
    const auto orphan =
        take_if(pending_, [&](const CrossSessionFetch& fetch) { return fetch.peer.process == peer.process; });
    if (orphan) orphan->fail(std::errc::connection_reset);
  }

  std::error_code OnReceivingData() override {
    if (!pending_.get()) return no_such_fetch();
    callbacks_.remote_receiving_data();
    return {};
  }

  bool is_trusted_process(const PeerProcess& process) const override { return verdicts_.is_trusted(process); }
  bool may_be_trusted(DWORD process_id) const override { return verdicts_.may_be_trusted(process_id); }
  DWORD pipe_client_process_id(HANDLE pipe) const override {
    return INamedPipeUtils::GetClientProcessId(pipe);
  }

  const basics::ThreadAffinity host_thread_;
  const DWORD process_id_;
  ICrossSessionCallbacks& callbacks_;
  const std::shared_ptr<IClipboardConfig> config_;
  const Win32Api api_;
  const ClipboardSecurityImpl security_{api_};
  const INamedPipeUtils utils_;
  basics::Guarded<Thumbprint> expected_signer_;
  mutable PeerVerdicts verdicts_{
      [this](DWORD process_id) { return security_.IsTrustedPeer(expected_signer_.get(), process_id); }};

  // The last copy: the desktop's, our session's or a peer's, as its source tells.
  basics::Guarded<ContentPtr> offer_;
  FetchSlot pending_;
  FetchSlot served_;
  std::atomic<std::uint64_t> fetches_{0};

  // Last, because its threads use all of the above.
  CSMessageHandler handler_{*this, *this, api_, utils_};
};

}  // namespace

std::shared_ptr<ICrossSessionClipboard> CreateCrossSessionClipboard(
    DWORD process_id, ICrossSessionCallbacks& callbacks, std::shared_ptr<IClipboardConfig> config,
    const ClipboardControllerConfig& settings) {
  return std::make_shared<CrossSessionClipboard>(process_id, callbacks, std::move(config), settings);
}

}  // namespace clip
