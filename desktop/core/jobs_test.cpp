/*
 * Tests how a cancel reaches an engine that starts later, and how Jobs gives out, passes on and
 * closes its turns. The queue tests start no engine: their callbacks only record that they were
 * called, so the order can be compared exactly.
 */
#include "core/jobs.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// The cancel finds no group yet and only sets the flag; store_group then sees it and kills the
// script long before its 30 seconds are over.
TEST(JobSlot, ACancelBeforeTheEngineStartsKillsItAtOnce) {
  TempFolder folder;
  write_script(folder / "engine", "sleep 30");
  JobSlot slot;
  slot.cancel();
  const RunResult run = run_json_lines(
      "engine", Command{folder / "engine", {}, std::nullopt, inherited_environment()},
      [&](const GroupRef& group) { slot.store_group(group); }, [](const Json&) {});
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->text(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(slot.cancelled());
}

TEST(Jobs, GivesTurnsInCallOrderAndDropsWaitingJobsThatAreCancelled) {
  Jobs jobs(2);
  std::vector<std::string> seen;
  std::map<std::string, SlotRef> slots;
  const auto ask = [&](const std::string& job) {
    slots[job] = std::make_shared<JobSlot>();
    ASSERT_TRUE(jobs.insert(job, slots[job]));
    // `job` is captured by value because a waiting job's callback runs after this lambda has
    // returned.
    jobs.take_turn(
        slots[job], [&seen, job] { seen.push_back("start " + job); }, [&seen, job] { seen.push_back("drop " + job); });
  };
  // The ids must be well-formed lower-case UUIDs, or the `cancel` command would throw.
  const std::string a = "00000000-0000-4000-8000-00000000000a", b = "00000000-0000-4000-8000-00000000000b",
                    c = "00000000-0000-4000-8000-00000000000c", d = "00000000-0000-4000-8000-00000000000d",
                    e = "00000000-0000-4000-8000-00000000000e";
  for (const auto& job : {a, b, c, d, e}) ask(job);
  EXPECT_EQ(seen, (std::vector<std::string>{"start " + a, "start " + b}));

  cancel(jobs, d);
  EXPECT_EQ(seen.back(), "drop " + d) << "a waiting job leaves the queue at once";
  EXPECT_TRUE(slots[d]->cancelled());
  cancel(jobs, a);
  EXPECT_EQ(seen.size(), 3u) << "cancelling a running job frees its turn only when its run ends";
  jobs.end_turn();
  EXPECT_EQ(seen.back(), "start " + c) << "the turn goes to the first in line";

  // At this point b and c hold the turns and e alone is waiting, so only e is dropped.
  jobs.kill_all();
  EXPECT_EQ(seen, (std::vector<std::string>{"start " + a, "start " + b, "drop " + d, "start " + c, "drop " + e}));
  EXPECT_TRUE(slots[b]->cancelled() && slots[c]->cancelled());
  const SlotRef late = std::make_shared<JobSlot>();
  bool dropped = false;
  jobs.take_turn(late, [] {}, [&] { dropped = true; });
  EXPECT_TRUE(dropped && late->cancelled()) << "after the end no job starts";
}

// With a limit of 1, a turn that was not freed would leave the second job waiting and `started` at
// 1.
TEST(Jobs, ATurnGivenBackWithNobodyWaitingIsFreeAgain) {
  Jobs jobs(1);
  int started = 0;
  for (int i = 0; i < 3; ++i) {
    jobs.take_turn(std::make_shared<JobSlot>(), [&] { ++started; }, [] {});
    jobs.end_turn();
  }
  EXPECT_EQ(started, 3);
}

}  // namespace
}  // namespace larkvane::desktop
