#pragma once

#include <array>
#include <cstdint>

// Equal for all client processes whose profiles name the same store host; all zero without a store.
using StoreHash = std::array<unsigned char, 32>;

struct ClipboardControllerConfig {
  // 0: the viewer chain is joined once and never tested.
  std::uint32_t chain_test_interval_ms = 2000;
  bool use_viewer_chain = false;
  std::uint32_t stream_copy_chunk = 262144;
  // Remote files are served only while both are set.
  std::uint8_t file_transfer_flag_1 = 1;
  std::uint8_t file_transfer_flag_2 = 1;
  // How long a paste waits without any sign of its reply.
  std::uint16_t render_wait_ms = 10000;
  StoreHash store_hash{};
};
