#pragma once

#include "clip/clipboard.h"
#include "support/waiting.h"

namespace clip {

// The other end of a transfer. It keeps its fetches for the test to answer.
class FakeEndpoint : public IClipboard {
 public:
  explicit FakeEndpoint(ClipboardType type) : type_(type) {}

  ClipboardType clipboard_type() const override { return type_; }
  std::error_code place(ContentPtr) override { return {}; }
  std::error_code clear() override { return {}; }
  void receiving_data() override {}
  ContentPtr content() const override { return nullptr; }
  std::error_code cancel(FormatId format) override { return cancelled.push_back(format), std::error_code(); }
  void fetch(FormatId format, DataCallback on_data, ErrorCallback on_error) override {
    fetches_.change([&](auto& fetches) {
      fetches.push_back({format, std::move(on_data), std::move(on_error)});
    });
  }

  using IClipboard::own_content;

  OpenFetch await_fetch(std::size_t index) const {
    fetches_.await("a fetch", [&](const auto& fetches) { return fetches.size() > index; });
    return fetches_.read([&](const auto& fetches) { return fetches[index]; });
  }
  std::size_t fetch_count() const {
    return fetches_.read([](const auto& fetches) { return fetches.size(); });
  }

  void forget_fetches() {
    fetches_.change([](auto& fetches) { fetches.clear(); });
  }

  FormatList cancelled;

 private:
  const ClipboardType type_;
  standin::Watched<std::vector<OpenFetch>> fetches_;
};

}  // namespace clip
