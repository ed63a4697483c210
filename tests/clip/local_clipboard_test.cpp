#include "clip/local_clipboard.h"

#include "application/application.h"
#include "clip/fake_endpoint.h"
#include "clip/reentrancy_guard.h"
#include "datatransfer/format_utilities.h"
#include "support/process.h"
#include "testing.h"

namespace clip {
namespace {

// The real listener, except that the test says when the clipboard has changed.
class PromptedListener : public IClipboardListener {
 public:
  std::error_code start(std::function<void()> on_change) override {
    return on_change_ = on_change, real_.start([] {});
  }
  void stop() override { real_.stop(); }
  std::future<bool> post(MessageThread::Task task) override {
    ++posted;
    return real_.post(std::move(task));
  }
  bool invoke(MessageThread::Task task) override { return real_.invoke(std::move(task)); }
  void notify() { EXPECT_TRUE(invoke(on_change_)); }

  std::atomic<int> posted{0};

 private:
  std::function<void()> on_change_;
  ClipboardListener real_{{}};
};

class HookedOle : public OleApi {
 public:
  HRESULT OleGetClipboard(win::ComPtr<IDataObject>& object,
                          std::chrono::milliseconds timeout) const override {
    before_reading();
    return OleApi::OleGetClipboard(object, timeout);
  }
  HRESULT OleSetClipboard(IDataObject* object, std::chrono::milliseconds timeout) const override {
    if (const std::function<HRESULT()> failing = std::exchange(fail_next_setting, nullptr)) return failing();
    if (object) placed = object;
    return OleApi::OleSetClipboard(object, timeout);
  }

  std::function<void()> before_reading = [] {};
  // Runs in place of the next setting, whose result it gives.
  mutable std::function<HRESULT()> fail_next_setting;
  mutable win::ComPtr<IDataObject> placed;
};

class LocalClipboardTest : public Test {
 protected:
  void make(std::uint16_t render_wait_ms = 60'000) {
    LocalClipboard::Dependencies dependencies{std::make_unique<PromptedListener>()};
    dependencies.ole = std::make_unique<HookedOle>();
    listener = static_cast<PromptedListener*>(dependencies.listener.get());
    ole = static_cast<HookedOle*>(dependencies.ole.get());
    local = std::make_shared<LocalClipboard>(
        ClipboardControllerConfig{.render_wait_ms = render_wait_ms},
        standin::registered("FileGroupDescriptorW"), standin::registered("FileContents"),
        [this](IClipboard&, const ContentPtr&) {
          reports.change([](std::string& all) { all += "changed;"; });
          while_reporting();
        },
        [this](IClipboard&) { reports.change([](std::string& all) { all += "cleared;"; }); },
        std::move(dependencies));
    local->Start();
  }

  // Once this is answered, the reading thread has done all that came before it.
  std::future<std::error_code> fetch(FormatId format) {
    const auto outcome = std::make_shared<std::promise<std::error_code>>();
    local->fetch(
        format, [=](FormatId, basics::ByteView) { outcome->set_value({}); },
        [=](FormatId, std::error_code error) { outcome->set_value(error); });
    return outcome->get_future();
  }

  // The reading thread stops in the fetch that this makes, until the event is set; what the test does
  // meanwhile waits behind it. It is stopped on return, as a change before that would end the fetch early.
  void hold_up_reading(const win::Event& go_on) {
    const auto stopped = std::make_shared<win::Event>(win::Event::Reset::Manual);
    ole->before_reading = [&go_on, stopped] {
      stopped->set();
      static_cast<void>(go_on.wait(INFINITE));
    };
    static_cast<void>(fetch(CF_SYLK));
    ASSERT_TRUE(stopped->wait(static_cast<DWORD>(std::chrono::milliseconds(standin::kDeadline).count())));
  }

  // A copy has been reported, and the next one waits behind the held-up read.
  void queue_a_change_behind_a_read(const win::Event& go_on) {
    application.copy_plain({{CF_SYLK, {1}}});
    EXPECT_EQ(reports_of_a_change(), "changed;");
    hold_up_reading(go_on);
    application.copy_plain({{CF_SYLK, {2}}});
    listener->notify();
  }

  std::string reports_of_a_change() {
    listener->notify();
    fetch(CF_HDROP).wait();
    return take_reports();
  }

  static HRESULT paste(IDataObject& object, CLIPFORMAT format) {
    return win::Medium().receive(object, getFormatEtcFromClipFormat(format, TYMED_HGLOBAL));
  }

  // A thread is held inside until the event is set: the stop is refused at its deadline, and taken again
  // once the event is set.
  void expect_stop_refused_until(const win::Event& go_on) {
    const std::chrono::milliseconds took = standin::time_of([&] {
      EXPECT_FALSE(win::stop_in_order({local->stop_steps()}, std::chrono::steady_clock::now() + 300ms));
    });
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    go_on.set();
    EXPECT_TRUE(
        win::stop_in_order({local->stop_steps()}, std::chrono::steady_clock::now() + standin::kDeadline));
    EXPECT_EQ(local->place(remote->own_content({CF_TEXT})), std::errc::state_not_recoverable);
  }

  standin::Application application;
  const std::shared_ptr<FakeEndpoint> remote = std::make_shared<FakeEndpoint>(ClipboardType::Remote);
  std::string take_reports() {
    return reports.change([](std::string& all) { return std::exchange(all, {}); });
  }

  standin::Watched<std::string> reports;
  std::function<void()> while_reporting = [] {};
  PromptedListener* listener = nullptr;
  HookedOle* ole = nullptr;
  std::shared_ptr<LocalClipboard> local;
};

TEST_F(LocalClipboardTest, ReportsOnlyChangesThatAreNeitherOursNorIgnored) {
  make();
  application.copy_plain({{CF_SYLK, {1}}});
  EXPECT_EQ(reports_of_a_change(), "changed;");
  EXPECT_EQ(local->place(local->content()), std::errc::invalid_argument);
  // While another step holds the guard a change is not looked at, but it may be the last, so it is looked
  // at once the step is over.
  {
    const ClipboardReentrancyGuard other("test");
    application.copy_plain({{CF_SYLK, {3}}});
    EXPECT_EQ(reports_of_a_change(), "");
  }
  reports.await("the copy to be looked at again", [](const std::string& all) { return !all.empty(); });
  EXPECT_EQ(take_reports(), "changed;");

  // The emptying's own notification never comes, and still the next copy counts.
  EXPECT_FALSE(local->clear());
  application.copy_plain({{CF_SYLK, {2}}});
  EXPECT_EQ(reports_of_a_change(), "changed;");

  local->set_ignored_owner(win::process_now(application.process_id()).value());
  EXPECT_EQ(reports_of_a_change(), "");
  application.copy_plain({});
  EXPECT_EQ(reports_of_a_change(), "cleared;");

  application.copy_plain({{standin::registered("Tovrel Clipboard Data"), {1}}});
  EXPECT_FALSE(local->place(remote->own_content({})));
  EXPECT_THAT(application.formats(), SizeIs(1)) << "an empty content does not replace marked data";
}

TEST_F(LocalClipboardTest, PlaceThatOvertakesTheSecondStepKeepsItsContent) {
  make();
  const win::Event go_on(win::Event::Reset::Manual);
  queue_a_change_behind_a_read(go_on);

  const ContentPtr placed = remote->own_content({CF_TEXT});
  EXPECT_FALSE(local->place(placed));
  go_on.set();
  EXPECT_EQ(reports_of_a_change(), "");
  EXPECT_EQ(local->content(), placed);
}

// A change is read on the reading thread once that is free, as the clipboard is then: however many came
// meanwhile, it is reported once. When it finds another step at work by then, it is not lost.
TEST_F(LocalClipboardTest, ChangesThatWaitForTheReadingThreadAreReportedOnce) {
  make();
  application.copy_plain({{CF_SYLK, {1}}});
  EXPECT_EQ(reports_of_a_change(), "changed;");
  for (const bool guard_taken_meanwhile : {false, true}) {
    const win::Event go_on(win::Event::Reset::Manual);
    hold_up_reading(go_on);
    for (std::uint8_t copy = 2; copy < 5; ++copy) {
      application.copy_plain({{CF_SYLK, {copy}}});
      listener->notify();
    }
    std::optional<ClipboardReentrancyGuard> other;
    if (guard_taken_meanwhile) other.emplace("test");
    go_on.set();
    fetch(CF_HDROP).wait();
    other.reset();
    reports.await("the copies to be reported", [](const std::string& all) { return !all.empty(); });
    fetch(CF_HDROP).wait();
    ole->before_reading = [] {};
    EXPECT_EQ(take_reports(), "changed;") << guard_taken_meanwhile;
  }
}

// Once a read has outlasted its fetch, the fetches that come fail at once, however late the read began. This
// one begins after half the wait, behind a slow read.
TEST_F(LocalClipboardTest, FetchAfterOneWhoseReadHangsFailsAtOnce) {
  make(2000);
  application.copy_plain({{CF_SYLK, {1}}});
  EXPECT_EQ(reports_of_a_change(), "changed;");
  const win::Event slow_may_end(win::Event::Reset::Manual);
  const win::Event hung_began(win::Event::Reset::Manual);
  const win::Event go_on(win::Event::Reset::Manual);
  int reads = 0;
  ole->before_reading = [&] {
    if (++reads == 1) return static_cast<void>(slow_may_end.wait(INFINITE));
    hung_began.set();
    static_cast<void>(go_on.wait(INFINITE));
  };
  std::future<std::error_code> slow = fetch(CF_SYLK);
  std::future<std::error_code> hung = fetch(CF_SYLK);
  Sleep(1000);
  slow_may_end.set();
  slow.wait();
  EXPECT_EQ(hung.get(), std::errc::timed_out);
  ASSERT_TRUE(hung_began.wait(0)) << "the hung read never began within its fetch's wait";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(CF_SYLK).get(), std::errc::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
  go_on.set();
  fetch(CF_HDROP).wait();
  ole->before_reading = [] {};
}

// Meanwhile the change cannot be told from ours, and the place that fails leaves it on the clipboard.
TEST_F(LocalClipboardTest, ChangeReadWhileAPlaceSetsTheClipboardIsReportedWhenThePlaceFails) {
  make();
  const win::Event go_on(win::Event::Reset::Manual);
  queue_a_change_behind_a_read(go_on);
  ole->fail_next_setting = [&] {
    go_on.set();
    fetch(CF_HDROP).wait();
    return CLIPBRD_E_CANT_OPEN;
  };
  EXPECT_EQ(local->place(remote->own_content({CF_TEXT})), win::system_code(CLIPBRD_E_CANT_OPEN));
  reports.await("the copy to be reported", [](const std::string& all) { return !all.empty(); });
  EXPECT_EQ(take_reports(), "changed;");
  ole->before_reading = [] {};
}

TEST_F(LocalClipboardTest, EveryFetchIsAnsweredEvenByAnExceptionOrAfterStop) {
  make();
  application.copy_plain({{CF_TEXT, {1}}});
  EXPECT_EQ(reports_of_a_change(), "changed;");
  ole->before_reading = [] { throw std::bad_alloc(); };
  EXPECT_EQ(fetch(CF_TEXT).get(), std::errc::bad_address);
  local->Stop();
  EXPECT_EQ(fetch(CF_TEXT).get(), std::errc::state_not_recoverable);
  EXPECT_EQ(local->place(remote->own_content({CF_TEXT})), std::errc::state_not_recoverable);
  EXPECT_EQ(local->clear(), std::errc::state_not_recoverable);
}

// The listener is held up by a paste that waits for the session, a user copies meanwhile, and a place
// from another thread waits its turn when Stop begins: it never comes over the user's copy.
TEST_F(LocalClipboardTest, StopDropsPlacingThatIsStillQueued) {
  make();
  ASSERT_FALSE(local->place(remote->own_content({CF_TEXT})));
  const win::ComPtr<IDataObject> placed = ole->placed;
  std::future<bool> pasting = listener->post([&] { static_cast<void>(paste(*placed.Get(), CF_TEXT)); });
  remote->await_fetch(0);
  standin::Application user;
  user.copy_plain({{CF_SYLK, {7}}});

  const int posted = listener->posted;
  auto placing = std::async(std::launch::async, [&] { return local->place(remote->own_content({CF_DIB})); });
  standin::eventually("the place to wait for the listener", [&] { return listener->posted > posted; });
  local->Stop();
  EXPECT_EQ(placing.get(), std::errc::state_not_recoverable);
  EXPECT_TRUE(pasting.get());
  EXPECT_EQ(user.paste_plain(CF_SYLK).data, basics::Bytes{7});
}

// A copy that is being reported holds up the stop until the deadline, and the stop is taken again later.
TEST_F(LocalClipboardTest, StopWaitsOnlySoLongForACopyThatIsBeingReported) {
  make();
  const win::Event reporting(win::Event::Reset::Manual);
  const win::Event go_on(win::Event::Reset::Manual);
  while_reporting = [&] {
    reporting.set();
    static_cast<void>(go_on.wait(INFINITE));
  };
  application.copy_plain({{CF_SYLK, {1}}});
  listener->notify();
  ASSERT_TRUE(reporting.wait(static_cast<DWORD>(std::chrono::milliseconds(standin::kDeadline).count())));
  expect_stop_refused_until(go_on);
}

// So does a copy of the session's that the listener is still placing, as when the desktop's owner is slow
// to hear that it lost the clipboard: the close must not go on while the listener may yet put it there.
TEST_F(LocalClipboardTest, StopWaitsOnlySoLongForACopyThatIsBeingPlaced) {
  make();
  const win::Event placing(win::Event::Reset::Manual);
  const win::Event go_on(win::Event::Reset::Manual);
  ole->fail_next_setting = [&] {
    placing.set();
    static_cast<void>(go_on.wait(INFINITE));
    return CLIPBRD_E_CANT_OPEN;
  };
  auto placed = std::async(std::launch::async, [&] { return local->place(remote->own_content({CF_TEXT})); });
  ASSERT_TRUE(placing.wait(static_cast<DWORD>(std::chrono::milliseconds(standin::kDeadline).count())));
  expect_stop_refused_until(go_on);
  EXPECT_EQ(placed.get(), win::system_code(CLIPBRD_E_CANT_OPEN));
}

TEST_F(LocalClipboardTest, SilentFetchIsCancelledAndItsLateMediumReleased) {
  make(20);
  local->place(remote->own_content({CF_TEXT}));
  EXPECT_EQ(paste(*ole->placed.Get(), CF_TEXT), E_UNEXPECTED);
  EXPECT_THAT(remote->cancelled, ElementsAre(CF_TEXT));
  EXPECT_EQ(local->cancel(CF_TEXT), std::errc::not_supported);

  const std::size_t before = standin::heap_in_use();
  remote->await_fetch(0).deliver(basics::Bytes(200'000));
  remote->forget_fetches();
  EXPECT_LT(standin::heap_in_use(), before + 100'000);
}

TEST_F(LocalClipboardTest, DataObjectPromisesItsFormatsAndOutlivesTheClipboardHarmlessly) {
  make();
  const FormatId contents = standin::registered("FileContents");
  local->place(remote->own_content({CF_TEXT, CF_BITMAP, contents}));
  const win::ComPtr<IDataObject> object = ole->placed;
  FormatList listed;
  EXPECT_TRUE(listener->invoke([&] { EXPECT_EQ(ole->list_formats(listed), S_OK); }));
  EXPECT_THAT(listed, IsSupersetOf<FormatId>({CF_TEXT, CF_BITMAP, contents}));
  for (const auto& [format, tymed, result] :
       {std::tuple<CLIPFORMAT, DWORD, HRESULT>{CF_BITMAP, TYMED_GDI, S_OK},
        {CF_BITMAP, TYMED_HGLOBAL, DV_E_FORMATETC},
        {contents, TYMED_ISTREAM | TYMED_HGLOBAL, S_OK},
        {CF_DIB, TYMED_HGLOBAL, DV_E_FORMATETC}}) {
    FORMATETC asked = getFormatEtcFromClipFormat(format, tymed);
    EXPECT_EQ(object->QueryGetData(&asked), result) << format;
  }
  EXPECT_EQ(paste(*object.Get(), CF_DIB), DV_E_FORMATETC);

  auto waiting = std::async(std::launch::async, [&] { return paste(*object.Get(), CF_TEXT); });
  remote->await_fetch(0);
  EXPECT_EQ(paste(*object.Get(), CF_TEXT), E_UNEXPECTED) << "the guard is held while it waits";
  local.reset();
  EXPECT_EQ(waiting.get(), DV_E_CLIPFORMAT);
  EXPECT_THAT(remote->cancelled, ElementsAre(CF_TEXT));
  EXPECT_EQ(paste(*object.Get(), CF_TEXT), DV_E_FORMATETC) << "it is off the clipboard";
  EXPECT_EQ(paste(*object.Get(), contents), DV_E_FORMATETC) << "its offer ended with the clipboard";
}

TEST(OleApi, CallsOnceEvenWithoutTimeToRetry) {
  EXPECT_EQ(OleApi().OleSetClipboard(nullptr, 0ms), CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace clip
