#pragma once

#include <optional>
#include <span>

#include "crosssession/np_message.h"

namespace clip {

// Cuts a pipe's byte stream into frames, however the reads split or join them. The buffer grows with
// the bytes that arrive, never by a length that a frame declares.
class FrameAssembler {
 public:
  // The most that one read or write moves.
  static constexpr std::size_t kLargestTransfer = 65472;

  // Where to read to, and then how much was read.
  [[nodiscard]] std::span<unsigned char> room();
  void commit(std::size_t count) { end_ += count; }

  // The message is valid until the next call of any operation. Throws for a header that cannot be
  // right, after which nothing in the stream can be trusted.
  [[nodiscard]] std::optional<NpMessage> next();

  // Wipes the message that was handed out, which may hold clipboard data.
  void forget_message();
  // Whether bytes have come beyond the message that was handed out.
  [[nodiscard]] bool holds_more() const { return end_ > begin_ + handed_out_; }

 private:
  IoData buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t handed_out_ = 0;
};

}  // namespace clip
