#include "clip/statistics.h"

#include "trace/trace.h"

namespace clip {

void Statistics::print(std::ostream& out) const {
  std::scoped_lock lock(mutex_);
  out << "Statistics:\n"
      << "... total_bytes_sent=" << sent_.total_bytes << '\n'
      << "... total_bytes_recv=" << received_.total_bytes << '\n'
      << "... Sent:\n";
  sent_.print(out);
  out << "... Recv:\n";
  received_.print(out);
}

void Statistics::Direction::print(std::ostream& out) const {
  for (const auto& [id, counters] : formats) {
    out << "...... format=" << wire_id(id) << " render_requests=" << counters.render_requests
        << " render_data_size=" << counters.render_data_size << " place_requests=" << counters.place_requests
        << " place_data_size=" << counters.place_data_size << '\n';
  }
  out << "...... render_failures=" << render_failures << '\n'
      << "...... place_failures=" << place_failures << '\n';
}

void Statistics::place(Direction& direction, HostFormatId id) {
  std::scoped_lock lock(mutex_);
  ++direction.formats[id].place_requests;
}

void Statistics::render_request(Direction& direction, HostFormatId id) {
  std::scoped_lock lock(mutex_);
  ++direction.formats[id].render_requests;
}

void Statistics::render_reply(Direction& direction, HostFormatId id, std::uint64_t size) {
  std::scoped_lock lock(mutex_);
  direction.formats[id].render_data_size += size;
  direction.total_bytes += size;
}

void Statistics::count(std::uint16_t& counter) {
  std::scoped_lock lock(mutex_);
  ++counter;
}

void log_content(const ContentPtr& content) {
  if (!content || !trace::enabled(trace::Module::Clipboard, trace::Level::JMV_INFO)) return;
  const std::optional<ClipboardType> source = content->source_type();
  TRACE(Clipboard, JMV_INFO, content.get(), " source type=", source ? static_cast<int>(*source) : -1,
        " formats=", content->formats.size());
  for (const FormatId id : content->formats) TRACE(Clipboard, JMV_INFO, "format=", id);
  for (const FormatId id : content->second_formats) TRACE(Clipboard, JMV_INFO, "second format=", id);
}

}  // namespace clip
