#include "crosssession/frame_assembler.h"

#include <algorithm>
#include <stdexcept>

namespace clip {

std::span<unsigned char> FrameAssembler::room() {
  forget_message();
  if (begin_ != 0) {
    const std::span<unsigned char> held = std::span(buffer_).first(end_);
    const auto moved_end = std::ranges::copy(held.subspan(begin_), held.begin()).out;
    std::fill(moved_end, held.end(), 0);
    end_ -= std::exchange(begin_, 0);
  }
  if (buffer_.size() < end_ + kLargestTransfer) buffer_.resize(end_ + kLargestTransfer);
  return std::span(buffer_).subspan(end_, kLargestTransfer);
}

std::optional<NpMessage> FrameAssembler::next() {
  forget_message();
  const basics::ByteView bytes = basics::ByteView(buffer_).first(end_).from(begin_);
  basics::ByteReader header(bytes);
  if (!header.has(sizeof(std::uint32_t))) return std::nullopt;
  const std::uint32_t length = header.u32();
  if (length < NpMessage::kHeaderSize) throw std::runtime_error("Invalid IoData size, wrong message length");
  if (header.has(sizeof(NpCommand)) && NpCommand{header.u32()} >= NpCommand::INVALID_COMMAND) {
    throw std::runtime_error("Invalid NpCommand, bad value");
  }
  if (length > bytes.size()) return std::nullopt;
  handed_out_ = length;
  return NpMessage(bytes.first(length));
}

void FrameAssembler::forget_message() {
  // Enough for the reads of a file transfer, which would otherwise allocate again and again.
  constexpr std::size_t kKeptCapacity = 1 << 20;

  std::ranges::fill(std::span(buffer_).subspan(begin_, handed_out_), 0);
  begin_ += std::exchange(handed_out_, 0);
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  if (buffer_.capacity() > kKeptCapacity) buffer_ = IoData();
}

}  // namespace clip
