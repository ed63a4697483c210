#pragma once

#include <future>

#include "application/application.h"
#include "host/client.h"
#include "testing.h"

namespace standin {

// The real DLL in the stand-in host, and an application in another process.
class Session : public Test {
 protected:
  Session() {
    application.copying = [this](const std::function<void()>& copy) { remote.expect_offer_after(copy); };
  }

  void connect() { client.connect(options); }

  // For a copy that the driver keeps to itself.
  void without_offer(const std::function<void()>& copy) {
    const Application::Copying watching =
        std::exchange(application.copying, [](const auto& each) { each(); });
    copy();
    application.copying = watching;
  }

  // A paste that the remote session leaves waiting. Returns once its request has arrived there. Through OLE
  // the application keeps the clipboard open all the while, and asks again when the answer fails; otherwise
  // it asks the owner's data object itself, from then on.
  std::future<Outcome> begin_paste(Format format, bool through_ole = false) {
    const std::size_t before = remote.render_requests().size();
    if (!through_ole) application.ask_owner_directly();
    remote.answer_renders(false);
    auto pasted = std::async(std::launch::async, [this, format] { return application.paste(format); });
    remote.await_render_requests(before + 1);
    remote.answer_renders(true);
    // The legacy window sends the request with the clip lock held, which would turn an offer away.
    if (options.host.legacy == true) SendMessageW(host.clipboard_window(), WM_NULL, 0, 0);
    return pasted;
  }

  // A paste while whose render request is being queued, on the driver's thread that asks and with the current
  // driver's guard or the legacy driver's clip lock held, the action runs once. The trace must be listened
  // to.
  Outcome paste_while_asking(Format format, const std::function<void()>& meanwhile) {
    std::atomic<bool> acted{false};
    host.while_traced(host.options.legacy.value_or(false) ? L" QueueWrite: " : L" send_render: ", [&] {
      acted = true;
      meanwhile();
    });
    Outcome pasted = application.paste(format);
    host.while_traced({}, nullptr);
    require(acted, "the paste asked for nothing");
    return pasted;
  }

  void expect_both_directions_to_work() {
    remote.copy({{CF_TEXT, text("from there")}});
    EXPECT_EQ(application.paste(CF_TEXT), text("from there"));
    application.copy({{CF_TEXT, text("from here")}});
    EXPECT_EQ(remote.paste(CF_TEXT), text("from here"));
  }

  SessionOptions options;
  Application application;
  Client client;
  Host& host = client.host;
  RemoteSession& remote = client.remote;
  RemoteFiles& files = client.files;
};

class CurrentDriver : public Session {};

class LegacyDriver : public Session {
 protected:
  LegacyDriver() { options.host.legacy = true; }
};

class EitherDriver : public Session, public WithParamInterface<bool> {
 protected:
  EitherDriver() { host.options.legacy = options.host.legacy = legacy(); }
  static bool legacy() { return GetParam(); }
};

}  // namespace standin
