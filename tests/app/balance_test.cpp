// The balance report: its selections and output formats in process, and the built program's
// `balance` subcommand end to end (workers, a timeout, a crashed worker, refusals). The runs are
// kept to a few stages and seeds: the suite runs under sanitizers.
#include <gtest/gtest.h>

#include <set>

#include "app/balance.h"
#include "app/program_support.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

constexpr auto kTimeout = std::chrono::seconds(600);

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Splits a CSV line of this report (quoted fields may hold commas and doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A small XML well-formedness check: balanced tags, quoted attributes, known entities, one root.
// Returns what is wrong, or empty; `root` gets the root element's name.
std::string XmlProblem(const std::string& xml, std::string* root = nullptr) {
  std::vector<std::string> open;
  int roots = 0;
  size_t i = 0;
  auto entityOk = [&xml](size_t at) {
    const size_t end = xml.find(';', at);
    if (end == std::string::npos || end - at > 8) return false;
    const std::string name = xml.substr(at + 1, end - at - 1);
    static const std::set<std::string> known{"amp", "lt", "gt", "quot", "apos"};
    return known.count(name) > 0 || (name.size() > 1 && name[0] == '#');
  };
  while (i < xml.size()) {
    if (xml[i] == '&') {
      if (!entityOk(i)) return "a bare & at " + std::to_string(i);
      ++i;
      continue;
    }
    if (xml[i] != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(xml[i])))
        return "text outside the root at " + std::to_string(i);
      ++i;
      continue;
    }
    if (xml.compare(i, 5, "<?xml") == 0) {
      if (i != 0) return "the declaration is not first";
      const size_t end = xml.find("?>", i);
      if (end == std::string::npos) return "an unclosed declaration";
      i = end + 2;
      continue;
    }
    const size_t end = xml.find('>', i);
    if (end == std::string::npos) return "an unclosed tag at " + std::to_string(i);
    std::string tag = xml.substr(i + 1, end - i - 1);
    i = end + 1;
    if (!tag.empty() && tag[0] == '/') {
      const std::string name = tag.substr(1);
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
      open.pop_back();
      continue;
    }
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing) tag.pop_back();
    const size_t nameEnd = tag.find_first_of(" \t\n");
    const std::string name = tag.substr(0, nameEnd);
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
      return "a tag without a name: <" + tag + ">";
    // Attributes: name="value" pairs, values without '<' and with known entities.
    std::string rest = nameEnd == std::string::npos ? "" : tag.substr(nameEnd);
    std::set<std::string> seen;
    size_t a = 0;
    while (true) {
      while (a < rest.size() && std::isspace(static_cast<unsigned char>(rest[a]))) ++a;
      if (a >= rest.size()) break;
      const size_t eq = rest.find('=', a);
      if (eq == std::string::npos || eq + 1 >= rest.size() || rest[eq + 1] != '"')
        return "an attribute without a quoted value in <" + name + ">";
      const std::string attr = rest.substr(a, eq - a);
      if (!seen.insert(attr).second) return "attribute " + attr + " twice in <" + name + ">";
      const size_t close = rest.find('"', eq + 2);
      if (close == std::string::npos) return "an unclosed attribute in <" + name + ">";
      const std::string value = rest.substr(eq + 2, close - eq - 2);
      if (value.find('<') != std::string::npos) return "a < in an attribute of <" + name + ">";
      a = close + 1;
    }
    if (open.empty()) {
      if (++roots > 1) return "a second root <" + name + ">";
      if (root) *root = name;
    }
    if (!selfClosing) open.push_back(name);
  }
  if (!open.empty()) return "<" + open.back() + "> is never closed";
  if (roots != 1) return "no root element";
  return {};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// [SECTION] Selections
struct StageCase {
  const char* text;
  int count;
  std::vector<int> ids;  // empty: refused
  const char* why;       // part of the refusal
};

TEST(BalanceSelection, StageListsAreReadAsIdsAndRangesWithinTheContentsStages) {
  const StageCase cases[] = {
      {"1-22", 22, {}, nullptr},  // filled below: every id
      {"all", 3, {1, 2, 3}, nullptr},
      {"5", 22, {5}, nullptr},
      {"3,1-2,3", 22, {1, 2, 3}, nullptr},
      {" 2 - 4 , 7", 22, {2, 3, 4, 7}, nullptr},
      {"22", 22, {22}, nullptr},
      {"0-3", 22, {}, "outside the stages 1-22"},
      {"1-23", 22, {}, "outside the stages 1-22"},
      {"5-2", 22, {}, "backwards"},
      {"", 22, {}, "ids and ranges"},
      {"1-", 22, {}, "ids and ranges"},
      {"-3", 22, {}, "ids and ranges"},
      {"two", 22, {}, "ids and ranges"},
      {"1,,2", 22, {}, "ids and ranges"},
      {"99999999999", 22, {}, "ids and ranges"},
  };
  for (const StageCase& c : cases) {
    std::string why;
    const std::optional<std::vector<int>> ids = app::ParseStageSelection(c.text, c.count, &why);
    if (c.why) {
      EXPECT_FALSE(ids) << c.text;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
      continue;
    }
    ASSERT_TRUE(ids) << c.text << ": " << why;
    std::vector<int> expected = c.ids;
    if (expected.empty())
      for (int id = 1; id <= c.count; ++id) expected.push_back(id);
    EXPECT_EQ(*ids, expected) << c.text;
  }
}

TEST(BalanceSelection, PoliciesAreKnownNamesKeptInTheirOrderOnce) {
  using app::Policy;
  std::string why;
  EXPECT_EQ(app::ParsePolicyList("perfect,run,idle", &why),
            (std::vector<Policy>{Policy::Perfect, Policy::Run, Policy::Idle}));
  EXPECT_EQ(app::ParsePolicyList("idle, perfect,idle", &why),
            (std::vector<Policy>{Policy::Idle, Policy::Perfect}));
  for (const char* bad : {"", "fly", "perfect,", "Perfect", "run,,idle"}) {
    EXPECT_FALSE(app::ParsePolicyList(bad, &why)) << bad;
    EXPECT_NE(why.find("unknown policy"), std::string::npos) << bad << ": " << why;
  }
}

TEST(BalanceStages, TheShippedContentListsEveryStageWithItsNameAndType) {
  std::string why;
  const std::vector<app::BalanceStage> stages = app::ReadBalanceStages(TIPTOE_CONTENT_DIR, &why);
  ASSERT_EQ(stages.size(), 22u) << why;
  EXPECT_EQ(stages.front().name, "Pack1/Stage_01");
  EXPECT_EQ(stages.front().type, "Tutorial");
  EXPECT_EQ(stages[11].name, "Pack2/Stage_01");
  for (size_t i = 0; i < stages.size(); ++i) {
    EXPECT_EQ(stages[i].id, static_cast<int>(i) + 1);
    EXPECT_NE(stages[i].type, "?") << stages[i].name;
  }
}

TEST(BalanceStages, ContentWithoutAReadableStageListGivesNoStagesAndSaysWhy) {
  const fs::path dir = MakeTempDir("tiptoe-balance-content");
  fs::create_directories(dir / "Resources" / "Game");
  std::string why;
  EXPECT_TRUE(app::ReadBalanceStages(dir, &why).empty());
  EXPECT_NE(why.find("Stages.json"), std::string::npos) << why;
  std::ofstream(dir / "Resources" / "Game" / "Stages.json") << R"({"packs": ["Game/Packs/Gone"]})";
  EXPECT_TRUE(app::ReadBalanceStages(dir, &why).empty());
  EXPECT_NE(why.find("Gone"), std::string::npos) << why;
  std::ofstream(dir / "Resources" / "Game" / "Stages.json") << R"({"packs": [)";
  EXPECT_TRUE(app::ReadBalanceStages(dir, &why).empty());
  fs::remove_all(dir);
}

// [SECTION] Formats
app::BalanceRow Row(int id, const std::string& name, app::Policy policy, uint32_t seed,
                    const std::string& result, int64_t frames) {
  app::BalanceRow r;
  r.stage = {id, name, "Default"};
  r.policy = policy;
  r.seed = seed;
  r.result = result;
  r.frames = frames;
  return r;
}

TEST(BalanceFormats, ACsvRowQuotesWhatNeedsItAndKeepsItsNumbersInRange) {
  app::BalanceRow r = Row(4, "Pack1/Stage_04", app::Policy::Run, 3, "death", 150);
  r.killedBy = "O04_Knife";
  r.progress = 0.2234f;
  r.coins = 100;
  EXPECT_EQ(app::BalanceCsvRow(r),
            "4,Pack1/Stage_04,Default,run,3,death,O04_Knife,0.223,2.50,150,100\n");
  r.killedBy = "the worker said \"no\", twice";
  r.progress = 1.7f;  // never past the finish
  const std::vector<std::string> fields = CsvFields(Lines(app::BalanceCsvRow(r)).at(0));
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(fields[6], r.killedBy);
  EXPECT_EQ(fields[7], "1.000");
  EXPECT_EQ(CsvFields(Lines(app::BalanceCsvHeader()).at(0)).size(), 11u);
}

TEST(BalanceFormats, TheChartIsWellFormedWithOneBarAPolicyAndEscapedNames) {
  using app::Policy;
  std::vector<app::BalanceRow> rows;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    rows.push_back(
        Row(1, "Tom & <Jerry>", Policy::Perfect, seed, seed == 4 ? "bot-win" : "win", 600));
    rows.push_back(Row(1, "Tom & <Jerry>", Policy::Idle, seed, seed % 2 ? "timeout" : "error", 0));
    rows.push_back(Row(2, "Pack1/Stage_02", Policy::Perfect, seed, "death", 200 + 6 * seed));
    rows.push_back(Row(2, "Pack1/Stage_02", Policy::Idle, seed, "win", 900));
  }
  const std::string svg = app::BalanceSvg(rows, {Policy::Perfect, Policy::Idle});
  std::string root;
  EXPECT_EQ(XmlProblem(svg, &root), "") << svg;
  EXPECT_EQ(root, "svg");
  EXPECT_NE(svg.find("Tom &amp; &lt;Jerry&gt;"), std::string::npos);
  EXPECT_EQ(Count(svg, "<g>"), 2u);
  // Stage 1 perfect: 75% wins and 25% bot wins; stage 1 idle has no end at all.
  EXPECT_NE(svg.find("perfect win: 75%"), std::string::npos);
  EXPECT_NE(svg.find("perfect bot wins: 25%"), std::string::npos);
  // Medians: 10.0 s (stage 1 perfect), "-" (stage 1 idle), 3.6 s (215 frames), 15.0 s.
  for (const char* median : {">10.0 s<", ">-<", ">3.6 s<", ">15.0 s<"})
    EXPECT_NE(svg.find(median), std::string::npos) << median;
  EXPECT_EQ(XmlProblem(app::BalanceSvg({}, {Policy::Run})), "");
}

TEST(BalanceFormats, TheTableRanksTheStagesFromTheHardest) {
  using app::Policy;
  std::vector<app::BalanceRow> rows;
  for (int stage = 1; stage <= 12; ++stage)
    for (uint32_t seed = 1; seed <= 12; ++seed)
      rows.push_back(Row(stage, "S" + std::to_string(stage), Policy::Run, seed,
                         static_cast<int>(seed) <= stage ? "win" : "death", 300));
  const std::vector<std::string> lines = Lines(app::BalanceTable(rows, {Policy::Run}));
  // Two titles and headers, five stages each: stage 1 wins least, stage 12 most.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_NE(lines[0].find("Hardest"), std::string::npos);
  EXPECT_NE(lines[2].find(" S1 "), std::string::npos);
  EXPECT_NE(lines[6].find(" S5 "), std::string::npos);
  EXPECT_NE(lines[7].find("Easiest"), std::string::npos);
  EXPECT_NE(lines[9].find(" S12 "), std::string::npos);
  EXPECT_NE(lines[9].find("100%"), std::string::npos);
}

// [SECTION] The program
class BalanceProgram : public ::testing::Test {
 protected:
  BalanceProgram() : dir(MakeTempDir("tiptoe-balance")) {}
  ~BalanceProgram() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  RunResult Balance(const std::vector<std::string>& args) {
    std::vector<std::string> all{"balance"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(dir, all, {}, {}, kTimeout);
  }

  fs::path dir;
};

// Two small reports, with one job and with three, shared by the tests that read them.
class BalanceReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(MakeTempDir("tiptoe-balance-report"));
    for (int jobs : {1, 3}) {
      const fs::path out = *dir / ("jobs" + std::to_string(jobs));
      runs[jobs == 1 ? 0 : 1] =
          RunProgram(*dir,
                     {"balance", "--stages", "1-2", "--seeds", "2", "--policies", "perfect,run",
                      "--jobs", std::to_string(jobs), "--out", out.string()},
                     {}, {}, kTimeout);
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }
  static std::string Csv(int jobs) {
    return ReadFile(*dir / ("jobs" + std::to_string(jobs)) / "balance.csv");
  }

  static fs::path* dir;
  static RunResult runs[2];
};
fs::path* BalanceReport::dir = nullptr;
RunResult BalanceReport::runs[2];

TEST_F(BalanceReport, TheCsvIsTheSameWithOneJobAndWithThree) {
  ASSERT_EQ(runs[0].exitCode, 0) << runs[0].err;
  ASSERT_EQ(runs[1].exitCode, 0) << runs[1].err;
  EXPECT_FALSE(Csv(1).empty());
  EXPECT_EQ(Csv(1), Csv(3));
}

TEST_F(BalanceReport, TheCsvHasOneRowAPlayInStagePolicySeedOrder) {
  const std::vector<std::string> lines = Lines(Csv(3));
  ASSERT_EQ(lines.size(), 1u + 2 * 2 * 2);
  EXPECT_EQ(lines[0],
            "stage_id,stage_name,stage_type,policy,seed,result,killed_by,progress,seconds,frames,"
            "coins");
  const std::set<std::string> results{"win", "bot-win", "death"};
  size_t row = 0;
  for (const char* stage : {"1", "2"})
    for (const char* policy : {"perfect", "run"})
      for (const char* seed : {"1", "2"}) {
        const std::vector<std::string> f = CsvFields(lines[++row]);
        ASSERT_EQ(f.size(), 11u) << lines[row];
        EXPECT_EQ(f[0], stage);
        EXPECT_EQ(f[3], policy);
        EXPECT_EQ(f[4], seed);
        EXPECT_TRUE(results.count(f[5])) << lines[row];
        // A death names its killer; an end without one names none.
        EXPECT_EQ(f[6].empty(), f[5] != "death") << lines[row];
        const double progress = std::stod(f[7]), seconds = std::stod(f[8]);
        EXPECT_GE(progress, 0.0);
        EXPECT_LE(progress, 1.0);
        if (f[5] == "win") {
          EXPECT_EQ(f[7], "1.000");
        }
        EXPECT_NEAR(seconds, std::stod(f[9]) / 60.0, 0.006);
        EXPECT_GT(std::stoll(f[9]), 0);
      }
  // The shipped stage 2 has a saw that a hand which never lifts runs into.
  EXPECT_EQ(CsvFields(lines[7])[5], "death");
  EXPECT_NE(CsvFields(lines[7])[6].find("Saw"), std::string::npos) << lines[7];
}

TEST_F(BalanceReport, TheChartIsWellFormedAndTheTableNamesEveryStage) {
  const std::string svg = ReadFile(*dir / "jobs3" / "balance.svg");
  std::string root;
  EXPECT_EQ(XmlProblem(svg, &root), "");
  EXPECT_EQ(root, "svg");
  EXPECT_EQ(Count(svg, "<g>"), 2u);
  EXPECT_NE(svg.find("Pack1/Stage_02"), std::string::npos);
  EXPECT_NE(runs[1].out.find("Pack1/Stage_01"), std::string::npos) << runs[1].out;
  EXPECT_NE(runs[1].out.find("Pack1/Stage_02"), std::string::npos) << runs[1].out;
  // Not a terminal: plain progress lines, ending with every play done.
  EXPECT_NE(runs[1].err.find("balance: 8/8 plays"), std::string::npos) << runs[1].err;
  EXPECT_EQ(runs[1].err.find('\r'), std::string::npos);
}

TEST_F(BalanceProgram, APlayThatOutlastsTheFrameBoundIsATimeoutRow) {
  const RunResult r =
      Balance({"--stages", "2", "--seeds", "1", "--policies", "idle", "--max-frames", "200",
               "--jobs", "1", "--out", (dir / "out").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(ReadFile(dir / "out" / "balance.csv"));
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> f = CsvFields(lines[1]);
  EXPECT_EQ(f[5], "timeout");
  EXPECT_EQ(f[6], "");
  EXPECT_LT(std::stoll(f[9]), 200);
  EXPECT_LT(std::stod(f[7]), 1.0);
}

TEST_F(BalanceProgram, ACrashedWorkersPlaysAreErrorRowsAndTheReportStillCompletes) {
  const fs::path out = dir / "out";
  const RunResult r = Balance({"--stages", "1-2", "--seeds", "2", "--policies", "run", "--jobs",
                               "2", "--fault-stage", "1", "--out", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(ReadFile(out / "balance.csv"));
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 1; i <= 2; ++i) {
    const std::vector<std::string> f = CsvFields(lines[i]);
    EXPECT_EQ(f[5], "error") << lines[i];
    EXPECT_NE(f[6].find("signal 6"), std::string::npos) << lines[i];
  }
  for (size_t i = 3; i <= 4; ++i) EXPECT_EQ(CsvFields(lines[i])[5], "death") << lines[i];
  EXPECT_NE(r.err.find("stage 1 (Pack1/Stage_01), policy run, seed 2 failed"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(out / "crashes" / "stage1-run-seed1.txt"));
  EXPECT_EQ(XmlProblem(ReadFile(out / "balance.svg")), "");
}

// A designer's Ctrl-C, or a SIGTERM to the report alone: no more plays start, the running one is
// stopped, and the report of what was played is still written in full.
TEST_F(BalanceProgram, AStoppedReportStillWritesEveryRowAndEndsWithTheSignal) {
  const fs::path out = dir / "out";
  Child child({"balance", "--stages", "1-22", "--seeds", "1", "--policies", "perfect", "--jobs",
               "1", "--out", out.string()},
              dir / "stdout.txt", dir / "stderr.txt");
  // Once the first plays reported their rows (plain progress lines come a tenth at a time).
  const auto end = std::chrono::steady_clock::now() + kTimeout;
  while (ReadFile(dir / "stderr.txt").find("balance: 3/22 plays") == std::string::npos &&
         child.Running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(child.Running()) << ReadFile(dir / "stderr.txt");
  ::kill(child.pid(), SIGTERM);
  const int status = child.Wait(kTimeout);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const std::vector<std::string> lines = Lines(ReadFile(out / "balance.csv"));
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(CsvFields(lines[1])[5], "win");
  EXPECT_EQ(CsvFields(lines[22])[5], "error");
  EXPECT_EQ(CsvFields(lines[22])[6], "not played: stopped by signal 15");
  EXPECT_NE(ReadFile(dir / "stderr.txt").find("stopped by signal 15"), std::string::npos);
  EXPECT_EQ(XmlProblem(ReadFile(out / "balance.svg")), "");
}

TEST_F(BalanceProgram, BadArgumentsAreRefusedWithTwoAndAMessageBeforeAnyPlay) {
  const fs::path out = dir / "out";
  std::ofstream(dir / "a-file") << "x";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--stages", "0-3"}, "outside the stages 1-22"},
      {{"--stages", "20-23"}, "outside the stages 1-22"},
      {{"--stages", "x"}, "ids and ranges"},
      {{"--policies", "perfect,fly"}, "unknown policy \"fly\""},
      {{"--jobs", "0"}, "--jobs must be at least 1"},
      {{"--jobs", "-2"}, "--jobs must be at least 1"},
      {{"--jobs", "many"}, "--jobs"},
      {{"--seeds", "0"}, "--seeds must be at least 1"},
      {{"--max-frames", "0"}, "--max-frames must be at least 1"},
      {{"--content", (dir / "nowhere").string()}, "--content"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out.string()});
    const RunResult r = Balance(args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "balance.csv")) << c.args[0] << " " << c.args[1];
  }
  for (const fs::path& unwritable : {dir / "a-file", fs::path("/proc/tiptoe-balance")}) {
    const RunResult r = Balance({"--stages", "1", "--seeds", "1", "--out", unwritable.string()});
    EXPECT_EQ(r.exitCode, 2) << unwritable;
    EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
  }
  const RunResult noOut = Balance({"--stages", "1"});
  EXPECT_EQ(noOut.exitCode, 2);
  EXPECT_NE(noOut.err.find("--out"), std::string::npos) << noOut.err;
}

}  // namespace
