#pragma once

#include <memory>
#include <optional>

#include "application/clipboard_user.h"
#include "support/worker.h"

namespace standin {

// The desktop's clipboard as the client program's own process uses it, so that a copy made here is
// owned by a window of this process. The window lives on a thread of its own, made when first needed.
class DesktopUser {
 public:
  DesktopUser() = default;
  DesktopUser(const DesktopUser&) = delete;
  ~DesktopUser() {
    if (thread_) thread_->call([this] { user_.reset(); });
  }

  void copy_plain(const Copied& data) {
    if (!thread_) thread_ = std::make_unique<Worker>();
    thread_->call([&] {
      if (!user_) user_.emplace();
      user_->copy_plain(data);
    });
  }

 private:
  std::unique_ptr<Worker> thread_;
  std::optional<ClipboardUser> user_;
};

}  // namespace standin
