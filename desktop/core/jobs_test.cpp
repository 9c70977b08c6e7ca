#include "core/jobs.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

const std::string kJob = "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10";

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

TEST(ValidJobId, AcceptsOnlyLowercaseUuidText) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {kJob, true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0B5CBBD2-3A2E-4E7C-9D65-0F9B1D7C3A10", false},
      {kJob + "0", false},
      {kJob.substr(1), false},
      {"0b5cbbd2a3a2e-4e7c-9d65-0f9b1d7c3a1", false},
      {"0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a1g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_job_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace larkvane::desktop
