#include "clip/remote_clipboard.h"

#include "clip/proto/format_rules.h"
#include "clip/reentrancy_guard.h"
#include "datatransfer/format_utilities.h"
#include "win/boundary.h"

namespace clip {
namespace {

// A host that asks faster than it can be answered loses what comes beyond these.
constexpr std::size_t kMostWaitingRenders = 8;

bool goes_to_host(const ClipboardContent& content, HostFormatId host_id) {
  return is_transferable(host_id, content.has_format(CF_BITMAP) || content.has_format(CF_DIB));
}

}  // namespace

RemoteClipboard::RemoteClipboard(ClipboardMessageTransceiver& transceiver, ClipboardFormatRegistry& registry,
                                 ContentCallback on_content, ClearedCallback on_cleared)
    : transceiver_(transceiver),
      registry_(registry),
      on_content_(std::move(on_content)),
      on_cleared_(std::move(on_cleared)) {
  // The standard formats are the same on both sides.
  for (const FormatId id : kStandardFormats) map_.add(HostFormatId{id}, id);
  bell_ = std::make_shared<const basics::BellLock::Bell>([this, gate = answers_] {
    const basics::Gate::Pass pass(*gate);
    if (pass && kept_list_.waiting()) transceiver_.request_turn();
  });
  ClipboardReentrancyGuard::hang_bell(bell_);
}

RemoteClipboard::~RemoteClipboard() {
  win::boundary([&] {
    answers_->shut_and_wait();
    replace_content(nullptr);
    static_cast<void>(cancel_local_fetch());
  });
}

win::StopSteps RemoteClipboard::stop_steps() const {
  return {.cut_off = [gate = answers_] { gate->shut(); },
          .drain = [gate = answers_](basics::Deadline by) { return gate->empty_by(by); }};
}

std::error_code RemoteClipboard::place(ContentPtr content) {
  const std::optional<ClipboardType> source = content ? content->source_type() : std::nullopt;
  if (!source || source == ClipboardType::Remote) return make_error_code(std::errc::invalid_argument);
  if (content == this->content()) return {};

  // What the host asked of the content that goes fails, as the host must not take it for the next one's.
  const bool answer_read = cancel_local_fetch();
  if (answer_read) transceiver_.send_render_failure(true);
  const HostFormatList offer = offer_for(*content);
  {
    const basics::MutexLock lock(mutex_);
    content_ = offer.empty() ? nullptr : content;
  }
  if (offer.empty()) {
    transceiver_.send_place_failure(true);
  } else {
    transceiver_.send_place(offer);
  }
  if (answer_read) serve(next_waiting());
  return offer.empty() ? make_error_code(std::errc::no_message) : std::error_code();
}

// Files in either form are offered as a descriptor and contents, ahead of everything else.
HostFormatList RemoteClipboard::offer_for(const ClipboardContent& content) {
  const FormatList file_formats{registry_.file_group_descriptor_id(), registry_.file_contents_id()};
  FormatList formats = content.formats;
  if (contains(formats, file_formats.front()) || contains(formats, CF_HDROP)) {
    std::erase_if(formats, [&](FormatId id) { return contains(file_formats, id); });
    formats.insert(formats.begin(), file_formats.begin(), file_formats.end());
  }

  HostFormatList offer;
  for (const FormatId id : formats) {
    if (const HostFormatId host_id = to_host(id); goes_to_host(content, host_id)) offer.push_back(host_id);
  }
  return offer;
}

void RemoteClipboard::fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) {
  PendingFetch request{{format, std::move(on_data), std::move(on_error)}, to_host(format)};
  const HostFormatId host_id = request.host_id;

  basics::MutexLock lock(mutex_);
  const bool ours = is_source_of(content_);
  if (!ours || host_id == HostFormatId{}) {
    lock.unlock();
    return request.fail(ours ? std::errc::invalid_argument : std::errc::no_message);
  }
  const std::uint64_t serial = request.serial = ++fetches_;
  const std::optional<PendingFetch> abandoned = give_up_pending(std::move(request));
  lock.unlock();

  if (abandoned) abandoned->fail(std::errc::operation_canceled);
  if (transceiver_.send_render(host_id)) return;
  if (const std::optional<PendingFetch> unsent = take_unsent(serial))
    unsent->fail(std::errc::no_buffer_space);
}

std::error_code RemoteClipboard::cancel(FormatId format) {
  basics::MutexLock lock(mutex_);
  if (!content_ || content_->source.expired()) return make_error_code(std::errc::not_supported);
  if (!pending_ || (format != 0 && format != pending_->format))
    return make_error_code(std::errc::no_such_process);
  const std::optional<PendingFetch> cancelled = give_up_pending(std::nullopt);
  lock.unlock();

  TRACE(Clipboard, JMV_INFO, "format=", cancelled->format);
  cancelled->fail(std::errc::operation_canceled);
  return {};
}

std::error_code RemoteClipboard::clear() {
  if (replace_content(nullptr)) transceiver_.send_place_failure(false);
  return {};
}

ContentPtr RemoteClipboard::content() const {
  const basics::MutexLock lock(mutex_);
  return content_;
}

void RemoteClipboard::set_file_formats_enabled(bool enabled) {
  const basics::MutexLock lock(mutex_);
  if (std::exchange(file_formats_enabled_, enabled) == enabled || !file_format_) return;
  if (enabled) {
    map_.add(file_format_->host_id, file_format_->client_id);
  } else {
    map_.remove(file_format_->host_id);
  }
}

void RemoteClipboard::set_format_mapping_enabled(bool enabled) {
  const basics::MutexLock lock(mutex_);
  map_.set_enabled(enabled);
}

HostClientFormatMap RemoteClipboard::host_format_map() const {
  const basics::MutexLock lock(mutex_);
  return map_;
}

void RemoteClipboard::on_place(const HostFormatList& host_ids) {
  host_thread_.check();
  kept_list_.keep(host_ids);
  place_kept();
}

void RemoteClipboard::on_turn() {
  host_thread_.check();
  if (kept_list_.waiting()) place_kept();
}

// A list that the guard turns away waits until the guard is let go, which asks for the host's next turn.
// What the host offered before is over at once all the same: a paste that waits for it, or comes later,
// would be answered with the newer copy's data.
void RemoteClipboard::place_kept() {
  const ClipboardReentrancyGuard guard(__func__);
  if (!guard) return static_cast<void>(replace_content(nullptr, true));
  const std::optional<HostFormatList> host_ids = kept_list_.take();
  if (host_ids) place(*host_ids);
}

// With the guard held.
void RemoteClipboard::place(const HostFormatList& host_ids) {
  FormatList formats;
  for (const HostFormatId host_id : host_ids) {
    if (const FormatId id = to_client(host_id); may_place_from_other_side(id)) formats.push_back(id);
  }
  TRACE(Clipboard, JMV_INFO, host_ids, " to ", formats);

  const ContentPtr announced = own_content(std::move(formats));
  replace_content(announced);
  if (announced->formats.empty()) {
    if (on_cleared_) on_cleared_(*this);
  } else if (on_content_) {
    on_content_(*this, announced);
  }
}

void RemoteClipboard::on_place_failure(bool cleared) {
  host_thread_.check();
  kept_list_.drop();
  replace_content(nullptr);
  if (cleared && on_cleared_) on_cleared_(*this);
}

// A request for the host's own content needs no answer. Any other waits until those before it are answered.
void RemoteClipboard::on_render(HostFormatId host_id) {
  host_thread_.check();
  const ClipboardReentrancyGuard guard(__func__);
  if (!guard) return;

  const ContentPtr offered = content();
  if (is_source_of(offered)) return;
  {
    const basics::MutexLock lock(mutex_);
    if (serving_) {
      if (waiting_.size() < kMostWaitingRenders) waiting_.push_back({host_id, offered});
      return;
    }
    serving_ = true;
  }
  serve(Render{host_id, offered});
}

// That request and those that wait after it, in turn, until one has to be read: whoever answers that one
// goes on with the next.
void RemoteClipboard::serve(std::optional<Render> render) {
  for (; render; render = next_waiting()) {
    if (serve_render(*render)) return;
  }
}

std::optional<RemoteClipboard::Render> RemoteClipboard::next_waiting() {
  const basics::MutexLock lock(mutex_);
  if (waiting_.empty()) {
    serving_ = false;
    return std::nullopt;
  }
  Render next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

// True when the data is being read. A content that has been replaced since the request fails it, and so
// does a format that it was not offered with.
bool RemoteClipboard::serve_render(const Render& render) {
  std::shared_ptr<IClipboard> server = render.asked_of ? render.asked_of->source.lock() : nullptr;
  if (!server) return transceiver_.send_render_failure(false), false;
  if (server.get() == this) return false;

  const FormatId format = to_client(render.host_id);
  if (render.asked_of != content() || !render.asked_of->has_format(format) ||
      !goes_to_host(*render.asked_of, render.host_id))
    return transceiver_.send_render_failure(true), false;
  if (auto second = render.asked_of->second_source.lock();
      second && contains(render.asked_of->second_formats, format)) {
    server = std::move(second);
  }
  fetch_local_format(server, format);
  return true;
}

void RemoteClipboard::fetch_local_format(const std::shared_ptr<IClipboard>& server, FormatId format) {
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  {
    const basics::MutexLock lock(mutex_);
    local_fetch_ = LocalFetch{server, format, answered};
  }

  // The first to answer the host ends the read, which may also end by a place.
  const auto answer = [this, gate = answers_, answered](const std::function<void()>& send) {
    const basics::Gate::Pass pass(*gate);
    if (!pass || answered->exchange(true)) return;
    end_local_fetch(answered);
    send();
    serve(next_waiting());
  };
  const auto on_data = [this, answer](FormatId id, basics::ByteView data) {
    answer([&] { transceiver_.send_render_reply(to_host(id), data); });
  };
  const auto on_error = [this, answer](FormatId id, std::error_code error) {
    TRACE(Clipboard, JMV_FAILURE, "format ", id, " could not be read: ", error);
    answer([&] { transceiver_.send_render_failure(true); });
  };
  if (!win::boundary([&] { server->fetch(format, on_data, on_error); })) {
    on_error(format, make_error_code(std::errc::not_enough_memory));
  }
}

void RemoteClipboard::end_local_fetch(const std::shared_ptr<std::atomic<bool>>& answered) {
  const basics::MutexLock lock(mutex_);
  if (local_fetch_ && local_fetch_->answered == answered) local_fetch_.reset();
}

bool RemoteClipboard::cancel_local_fetch() {
  basics::MutexLock lock(mutex_);
  const std::optional<LocalFetch> running = std::exchange(local_fetch_, std::nullopt);
  lock.unlock();
  if (!running) return false;
  if (const auto server = running->server.lock()) server->cancel(running->format);
  return !running->answered->exchange(true);
}

void RemoteClipboard::on_register_format(const proto::FormatNames& names) {
  host_thread_.check();
  HostFormatList registered;
  for (const auto& [host_id, name] : names) {
    const auto [error, id] = registry_.register_format(name);
    TRACE(Clipboard, JMV_INFO, name, ": host ", host_id, " is local ", id);
    if (error || id == 0) continue;
    const bool file_format =
        name == registry_.file_group_descriptor_name() || name == registry_.file_contents_name();

    const basics::MutexLock lock(mutex_);
    if (file_format) file_format_ = FileFormatPair{host_id, id};
    if (!file_format || file_formats_enabled_) map_.add(host_id, id);
    registered.push_back(host_id);
  }
  transceiver_.send_register_format_reply(registered);
}

void RemoteClipboard::on_render_reply(const proto::FormatData& data) {
  host_thread_.check();
  if (answers_only_given_up_request([&](HostFormatId id) { return data.contains(id); })) return;
  const std::optional<PendingFetch> request = take_pending();
  if (!request) return;
  const auto entry = data.find(request->host_id);
  if (entry == data.end() || entry->second.empty())
    return request->fail(std::errc::resource_unavailable_try_again);
  basics::Bytes kept;
  const std::optional<basics::ByteView> passed = outside_data(request->format, entry->second, kept);
  passed ? request->deliver(*passed) : request->fail(std::errc::invalid_argument);
}

void RemoteClipboard::on_render_failure(bool) {
  host_thread_.check();
  if (const std::optional<PendingFetch> request = take_pending()) request->fail(std::errc::no_message);
}

// Nothing of what the reply carried can be had, so the fetch it answers ends now rather than at its time-out.
// Memory is short then, so no map is made to ask about the reply.
void RemoteClipboard::on_render_reply_lost(std::optional<HostFormatId> first) {
  host_thread_.check();
  if (first && answers_only_given_up_request([&](HostFormatId id) { return id == *first; })) return;
  if (const std::optional<PendingFetch> request = take_pending()) request->fail(std::errc::not_enough_memory);
}

// The host knows nothing of a cancel, and its late reply must not fail the fetch that came next.
bool RemoteClipboard::answers_only_given_up_request(const std::function<bool(HostFormatId)>& holds) {
  const basics::MutexLock lock(mutex_);
  if (pending_ && holds(pending_->host_id)) return false;
  return std::erase_if(given_up_, [&](HostFormatId host_id) { return holds(host_id); }) != 0;
}

// With the lock held. The host knows nothing of it, and its late answer must not be taken for the answer
// to a later fetch. Whoever gets the fetch fails it, with the lock released.
std::optional<RemoteClipboard::PendingFetch> RemoteClipboard::give_up_pending(
    std::optional<PendingFetch> successor) {
  std::optional<PendingFetch> given_up = std::exchange(pending_, std::move(successor));
  if (given_up) given_up_.insert(given_up->host_id);
  return given_up;
}

// A reply on the host's thread can meet a cancel on the listener's; whoever takes the fetch answers it.
std::optional<RemoteClipboard::PendingFetch> RemoteClipboard::take_pending() {
  const basics::MutexLock lock(mutex_);
  if (!pending_) TRACE(Clipboard, JMV_WARNING, "an answer that nobody waits for");
  return std::exchange(pending_, std::nullopt);
}

// The host never got the request, so there is no answer to wait for, nor a late one to swallow.
std::optional<RemoteClipboard::PendingFetch> RemoteClipboard::take_unsent(std::uint64_t serial) {
  const basics::MutexLock lock(mutex_);
  if (!pending_ || pending_->serial != serial) return std::nullopt;
  return std::exchange(pending_, std::nullopt);
}

// The fetch of the old content ends in the same step, so none can slip in between and be left waiting.
// Only the host's own content is replaced when asked so, as a local copy may have overtaken it.
ContentPtr RemoteClipboard::replace_content(ContentPtr content, bool only_own) {
  basics::MutexLock lock(mutex_);
  if (only_own && !is_source_of(content_)) return nullptr;
  const std::optional<PendingFetch> overtaken = give_up_pending(std::nullopt);
  content_.swap(content);
  lock.unlock();

  if (overtaken) overtaken->fail(std::errc::operation_canceled);
  return content;
}

HostFormatId RemoteClipboard::to_host(FormatId client_id) const {
  const basics::MutexLock lock(mutex_);
  return map_.to_host(client_id);
}

FormatId RemoteClipboard::to_client(HostFormatId host_id) const {
  const basics::MutexLock lock(mutex_);
  return map_.to_desktop(host_id);
}

}  // namespace clip
