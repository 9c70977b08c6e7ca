/*
 * Tests the CSV parser, the System32 path and the search for nvidia-smi. The parser and path tests
 * work on plain texts. The query tests put shell scripts named nvidia-smi.exe into a temporary
 * folder and pass that folder as SystemRoot or ProgramFiles, so the Windows lookup runs without
 * Windows or a graphics card.
 */
#include "core/gpu.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

const std::string kQuery1 = "name,memory.total,driver_version,compute_cap";
const std::string kQuery2 = "name,memory.total,driver_version";

// Among the short lines, "B, 3" has too few fields and ", 4, 5, 6" has no name, so both vanish,
// while "C, +8, , 8.0" stays with memory 8 and an empty driver. In the memory case, D holds the
// largest 64-bit number and is kept, and C is one above it and becomes null.
TEST(ParseNvidiaSmi, ReadsOneRecordPerUsableLine) {
  const struct {
    const char* name;
    std::string output;
    // A reference is enough here, because the two query texts outlive the table.
    const std::string& fields;
    std::string records;
  } cases[] = {
      {"one card", "NVIDIA RTX A6000, 49140, 551.61, 8.6\n", kQuery1,
       R"([{"computeCap":"8.6","driver":"551.61","memoryMb":49140,"name":"NVIDIA RTX A6000"}])"},
      {"comma in the name", "NVIDIA GeForce RTX 4090, Founders Edition, 24564, 581.57, 8.9", kQuery1,
       R"([{"computeCap":"8.9","driver":"581.57","memoryMb":24564,"name":"NVIDIA GeForce RTX 4090, Founders Edition"}])"},
      {"not available", "Tesla T4, [N/A], 580.10, [N/A]\r\n", kQuery1,
       R"([{"computeCap":"[N/A]","driver":"580.10","memoryMb":null,"name":"Tesla T4"}])"},
      {"two cards among blank and short lines", "\nA, 1, 2, 7.5\n  \nB, 3\n, 4, 5, 6\nC, +8, , 8.0\n", kQuery1,
       R"([{"computeCap":"7.5","driver":"2","memoryMb":1,"name":"A"},)"
       R"({"computeCap":"8.0","driver":"","memoryMb":8,"name":"C"}])"},
      {"memory that is not a plain number",
       "A, 8192 MiB, 1, 2\nB, -1, 1, 2\nC, 18446744073709551616, 1, 2\n"
       "D, 18446744073709551615, 1, 2\nE, 0x10, 1, 2",
       kQuery1,
       R"([{"computeCap":"2","driver":"1","memoryMb":null,"name":"A"},)"
       R"({"computeCap":"2","driver":"1","memoryMb":null,"name":"B"},)"
       R"({"computeCap":"2","driver":"1","memoryMb":null,"name":"C"},)"
       R"({"computeCap":"2","driver":"1","memoryMb":18446744073709551615,"name":"D"},)"
       R"({"computeCap":"2","driver":"1","memoryMb":null,"name":"E"}])"},
      {"query without compute capability", "Quadro P4000, 8192, 472.12\n", kQuery2,
       R"([{"computeCap":null,"driver":"472.12","memoryMb":8192,"name":"Quadro P4000"}])"},
      {"nothing", "", kQuery1, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(parse_nvidia_smi(c.output, c.fields)), c.records) << c.name;
}

// A relative, empty or unset SystemRoot gives no path at all. With an absolute one, the
// backslashes in the name become separate path parts.
TEST(System32, NeverFallsBackToTheSearchPath) {
  EXPECT_EQ(system32("/win", "WindowsPowerShell\\v1.0\\powershell.exe"),
            fs::path("/win/System32/WindowsPowerShell/v1.0/powershell.exe"));
  EXPECT_EQ(system32("win", "nvidia-smi.exe"), std::nullopt);
  EXPECT_EQ(system32("", "nvidia-smi.exe"), std::nullopt);
  EXPECT_EQ(system32(std::nullopt, "nvidia-smi.exe"), std::nullopt);
}

class QueryGpusTest : public ::testing::Test {
 protected:
  // An nvidia-smi that logs its field list and answers as `body` says; $1 is the query.
  void install(const fs::path& program, const std::string& body) {
    // The query is logged before the body runs, so one that then exits with a failure is still
    // counted.
    write_script(program, "echo \"$1\" >> \"" + log_.string() + "\"\n" + body);
  }
  std::vector<std::string> queries() const { return read_lines(log_); }

  TempFolder root_;
  fs::path log_ = root_ / "queries";
  // Where query_gpus looks when SystemRoot is the `Windows` folder below root_.
  fs::path in_system_ = root_ / "Windows" / "System32" / "nvidia-smi.exe";
};

// The script refuses any query that names compute_cap, so the card comes from the second query and
// has a null capability. The log shows both queries in their order.
TEST_F(QueryGpusTest, FallsBackToTheQueryWithoutComputeCapability) {
  install(in_system_,
          "case \"$1\" in *compute_cap*) exit 6 ;; esac\n"
          "echo 'NVIDIA GeForce GTX 1080, 8192, 472.12'");
  EXPECT_EQ(compact(query_gpus({(root_ / "Windows").string(), std::nullopt})),
            R"({"gpus":[{"computeCap":null,"driver":"472.12","memoryMb":8192,"name":"NVIDIA GeForce GTX 1080"}],)"
            R"("supported":true})");
  EXPECT_EQ(queries(), (std::vector<std::string>{"--query-gpu=" + kQuery1, "--query-gpu=" + kQuery2}));
}

// A successful run that lists no card is an answer, not a reason to ask again, hence the single
// logged query.
TEST_F(QueryGpusTest, KeepsAnEmptyAnswerOfTheFirstQuery) {
  install(in_system_, "exit 0");
  EXPECT_EQ(compact(query_gpus({(root_ / "Windows").string(), std::nullopt})), R"({"gpus":[],"supported":true})");
  EXPECT_EQ(queries().size(), 1u);
}

// SystemRoot is unset here, so the card can only come from the folder below ProgramFiles.
TEST_F(QueryGpusTest, FindsNvidiasOwnFolder) {
  install(root_ / "Program Files" / "NVIDIA Corporation" / "NVSMI" / "nvidia-smi.exe", "echo 'A, 1, 2, 8.6'");
  EXPECT_EQ(query_gpus({std::nullopt, (root_ / "Program Files").string()})["gpus"].size(), 1u);
}

// Whatever goes wrong, the answer stays an empty list with `supported` true. The working script in
// `bin` would report a card if it were run, but none of these places leads to it.
TEST_F(QueryGpusTest, AnswersNoCardWhenNothingUsableIsFound) {
  install(root_ / "bin" / "nvidia-smi.exe", "echo 'A, 1, 2, 8.6'");
  install(root_ / "failing" / "System32" / "nvidia-smi.exe", "exit 1");
  const struct {
    const char* name;
    GpuPlaces places;
  } cases[] = {
      {"neither variable", {std::nullopt, std::nullopt}},
      {"relative SystemRoot", {"bin/..", std::nullopt}},
      {"no program there", {(root_ / "nowhere").string(), (root_ / "nowhere").string()}},
      {"both queries fail", {(root_ / "failing").string(), std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(query_gpus(c.places)), R"({"gpus":[],"supported":true})") << c.name;
}

}  // namespace
}  // namespace larkvane::desktop
