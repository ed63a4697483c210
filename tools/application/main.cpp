// An application that copies and pastes at its parent's command.

#include <optional>

#include "application/application.h"
#include "support/worker.h"

int main() {
  using namespace standin;
  using User = ClipboardUser;
  Worker thread;
  std::optional<User> user;
  thread.call([&] { user.emplace(); });

  Server server;
  server.offer<&User::offer, &User::paste, &User::time_paste, &User::copy_plain, &User::paste_plain,
               &User::formats, &User::hold_clipboard, &User::hold_clipboard_for, &User::await_let_go,
               &User::take_longest_wait, &User::hang_at_next_request, &User::ask_owner_directly,
               &User::keep_data_object, &User::let_go_of_data_object, &User::paste_files, &User::open_file,
               &User::read_file, &User::seek_file, &User::stat_file, &User::close_file>(*user);
  server.run([&](const std::function<void()>& call) { thread.call(call); });
  thread.call([&] { user.reset(); });
}
