#include "win/clipboard_offer.h"

#include <shlobj.h>

#include "testing.h"
#include "win/handle.h"

namespace win {
namespace {

// Promises text, and renders nothing.
class Promise final : public ReadOnlyDataObject {
 public:
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) noexcept override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) noexcept override { return DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** formats) noexcept override {
    FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &text, formats);
  }
  [[nodiscard]] bool offered() { return still_offered(); }
};

class ClipboardOfferTest : public Test {
 protected:
  ClipboardOfferTest() { EXPECT_TRUE(apartment.start(&ole)); }
  ~ClipboardOfferTest() override {
    static_cast<void>(apartment.invoke([] { OleSetClipboard(nullptr); }));
    apartment.stop();
    apartment.join();
  }

  // The replacement, on its own thread as the host's waits for it, stops until the event is set.
  std::future<ClipboardOffer::Replaced> replace_held_up(const Event& go_on, std::function<HRESULT()> then) {
    const auto running = std::make_shared<Event>(Event::Reset::Manual);
    auto replaced = std::async(std::launch::async, [&, running, then = std::move(then)] {
      return offer.replace([&, running, then] {
        running->set();
        static_cast<void>(go_on.wait(INFINITE));
        return then();
      });
    });
    EXPECT_TRUE(running->wait(30'000));
    return replaced;
  }

  OleInitializer ole;
  MessageThread apartment;
  std::atomic<int> pastes_ended{0};
  ClipboardOffer offer{[this](MessageThread::Task task) { return apartment.post(std::move(task)); },
                       {.end_pastes = [this] { ++pastes_ended; }}};
};

// A newer copy came while the host waited for the replacement of an older one: what the older one places
// offers nothing.
TEST_F(ClipboardOfferTest, ReplacementOvertakenWhileItRunsOffersNothing) {
  const Event go_on(Event::Reset::Manual);
  const ComPtr<Promise> object = make_com<Promise>();
  auto replaced = replace_held_up(go_on, [&] {
    offer.hold(object);
    return OleSetClipboard(object.Get());
  });
  offer.end();
  go_on.set();
  const ClipboardOffer::Replaced outcome = replaced.get();
  EXPECT_EQ(outcome.run, PatientRun::Ran);
  EXPECT_EQ(outcome.result, S_OK);
  bool offered = true;
  EXPECT_TRUE(apartment.invoke([&] { offered = object->offered(); }));
  EXPECT_FALSE(offered);
  EXPECT_EQ(pastes_ended, 2);
}

// A replacement that runs is waited for only so long at stop, and the offer then goes on as before. Once
// it has stopped, replacements do nothing.
TEST_F(ClipboardOfferTest, StopWaitsForARunningReplacementOnlySoLong) {
  const Event go_on(Event::Reset::Manual);
  auto replaced = replace_held_up(go_on, [] { return S_OK; });
  const auto waited = standin::time_of([&] { EXPECT_FALSE(offer.stop_within(100ms)); });
  EXPECT_THAT(waited, standin::LastedItsPatience(100ms));
  go_on.set();
  EXPECT_EQ(replaced.get().run, PatientRun::Ran);
  EXPECT_EQ(offer.replace([] { return S_OK; }).run, PatientRun::Ran);

  EXPECT_TRUE(offer.stop_within(100ms));
  bool ran = false;
  EXPECT_EQ(offer.replace([&] { return ran = true, S_OK; }).run, PatientRun::Refused);
  EXPECT_FALSE(ran);
}

// A stop that gives up on a running replacement leaves an offer that was stopped before as stopped.
TEST_F(ClipboardOfferTest, StopThatRunsOutKeepsAnEarlierStop) {
  const Event go_on(Event::Reset::Manual);
  auto replaced = replace_held_up(go_on, [] { return S_OK; });
  offer.stop();
  EXPECT_FALSE(offer.stop_within(100ms));
  go_on.set();
  EXPECT_EQ(replaced.get().run, PatientRun::Ran);
  bool ran = false;
  EXPECT_EQ(offer.replace([&] { return ran = true, S_OK; }).run, PatientRun::Refused);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace win
