#include "win/library_thread.h"

#include "basics/gate.h"
#include "testing.h"
#include "win/handle.h"

namespace win {
namespace {

// One part gets stuck in its join; the other has no owner, so it ends on the caller's thread.
TEST(StopInOrder, CutsEveryPartOffFirstAndGoesOnWithoutAPartThatIsStuck) {
  std::mutex mutex;
  std::vector<std::string> steps;
  const auto note = [&](const char* step) {
    return [&, step] {
      const std::scoped_lock lock(mutex);
      steps.emplace_back(step);
    };
  };
  const Event released(Event::Reset::Manual);
  auto owner = std::make_shared<int>();
  const std::weak_ptr<int> kept = owner;
  std::vector<StopSteps> parts{
      {.cut_off = note("stuck: cut off"),
       .withdraw = note("stuck: withdraw"),
       .join =
           [&] {
             note("stuck: join")();
             static_cast<void>(released.wait(INFINITE));
           },
       .owner = std::move(owner)},
      {.cut_off = note("free: cut off"), .withdraw = note("free: withdraw"), .join = note("free: join")},
  };

  const std::chrono::milliseconds took = standin::time_of([&] { EXPECT_TRUE(stop_in_order(parts)); });
  parts.clear();
  EXPECT_GE(took, kHostPatience - 50ms);
  EXPECT_LT(took, kHostPatience + 2s);
  {
    const std::scoped_lock lock(mutex);
    ASSERT_THAT(steps, SizeIs(6));
    EXPECT_THAT(std::vector(steps.begin(), steps.begin() + 2),
                ElementsAre("stuck: cut off", "free: cut off"));
    EXPECT_THAT(steps, IsSupersetOf({"stuck: withdraw", "stuck: join", "free: withdraw", "free: join"}));
  }
  EXPECT_FALSE(kept.expired()) << "the stuck part keeps what it uses";

  released.set();
  for (int waits = 0; !kept.expired() && waits < 3000; ++waits) Sleep(10);
  EXPECT_TRUE(kept.expired());
}

// A part that somebody is still inside when the time is up stops everything; once that one has left, the
// same steps are taken again, and to the end.
TEST(StopInOrder, GoesNoFurtherThanAPartThatDoesNotDrainInTime) {
  std::vector<std::string> steps;
  const auto note = [&](const char* step) { return [&, step] { steps.emplace_back(step); }; };
  basics::Gate gate;
  std::optional<basics::Gate::Pass> inside;
  inside.emplace(gate);
  const StopSteps part{.cut_off = [&] { note("cut off")(), gate.shut(); },
                       .drain = [&](basics::Deadline by) { return gate.empty_by(by); },
                       .withdraw = note("withdraw"),
                       .join = note("join")};

  const std::chrono::milliseconds took = standin::time_of(
      [&] { EXPECT_FALSE(stop_in_order({part}, std::chrono::steady_clock::now() + 200ms)); });
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_THAT(steps, ElementsAre("cut off"));
  EXPECT_FALSE(basics::Gate::Pass(gate)) << "the gate stays shut";

  inside.reset();
  EXPECT_TRUE(stop_in_order({part}, std::chrono::steady_clock::now() + 200ms));
  EXPECT_THAT(steps, ElementsAre("cut off", "cut off", "withdraw", "join"));
}

}  // namespace
}  // namespace win
