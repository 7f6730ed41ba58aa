// The built program against hostile input: content no reader can take, command-line values out
// of range or empty, a screenshot that cannot be written, a reader of stdout that goes away.
// Each is refused with a short message and its own exit code, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/program_support.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

constexpr auto kTimeout = std::chrono::seconds(600);

class BadInput : public ::testing::Test {
 protected:
  BadInput() : dir(MakeTempDir("tiptoe-bad-input")) {}
  ~BadInput() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Every complaint is short: a hostile value is never echoed whole.
void ExpectShortComplaints(const std::string& text) {
  for (const char* prefix : {"RESOURCES:", "CORE:", "SHOP:", "GAMEPLAY:", "ADS:", "tiptoe:"})
    for (const std::string& l : LinesFrom(text, prefix))
      EXPECT_LT(l.size(), 300u) << l.substr(0, 200);
}

// [SECTION] Content
// A number no double holds, or a value nested 300,000 deep, in one field of each content file.
TEST_F(BadInput, HostileNumbersAndDepthsInAnyContentFileAreRefusedNamingTheFileAndTheField) {
  struct Case {
    std::string file;     // under Resources/
    std::string pointer;  // the field replaced
    std::string shown;    // how the refusal names it
    int exitCode;         // 2: the game cannot start; 0: a part falls back to its defaults
    std::string line;     // what else stderr says (the fallback)
  };
  const std::vector<Case> cases = {
      {"Game/Settings.json", "/speed", "Game/Settings.json: speed", 2, "CORE: Game/Settings.json"},
      {"Game/Stages.json", "/packs", "Game/Stages.json: packs", 2, "CORE: Game/Stages.json"},
      {"Game/Packs/Pack1.json", "/stageData/0/eventsNumber",
       "Game/Packs/Pack1.json: stageData[0].eventsNumber", 2, "CORE: Game/Packs/Pack1.json"},
      {"Game/Database.json", "/objectTemplates/player_hand",
       "Game/Database.json: objectTemplates.player_hand", 2, "CORE: Game/Database.json"},
      {"Stages/Pack1/Stage_01.json", "/children/0/position",
       "Stages/Pack1/Stage_01.json: children[0].position", 2,
       "CORE: Game/Packs/Pack1.json: stageData[0].path"},
      {"Shop/Catalogue.json", "/categories/0/pages/0/price/2",
       "Shop/Catalogue.json: categories[0].pages[0].price[2]", 2, "SHOP:"},
      {"Shop/Items/bare.json", "/weight", "Shop/Items/bare.json: weight", 2, "SHOP:"},
      {"Skies/Sky_Day.json", "/components/0/fields/exponent",
       "Skies/Sky_Day.json: components[0].fields.exponent", 0, ""},
      {"Sdk/AdNetwork.json", "/fillRate", "Sdk/AdNetwork.json: fillRate", 0,
       "ADS: no settings in Sdk/AdNetwork"},
  };
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  struct Run {
    std::string name, ending, line;
    int exitCode = 0;
    fs::path data;
    std::unique_ptr<Child> child;
    std::string field;  // how the refusal starts
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    for (const bool huge : {true, false}) {
      const std::string name = c.file + (huge ? " 1e400" : " deep");
      const fs::path root = dir / std::to_string(runs.size());
      fs::create_directories(root);
      const fs::path content = ContentWithoutConsent(root);
      const fs::path file = content / "Resources" / c.file;
      json doc = json::parse(ReadFile(file));
      doc[json::json_pointer(c.pointer)] = "@@HOSTILE@@";
      std::string text = doc.dump(1);
      text.replace(text.find("\"@@HOSTILE@@\""), 13, huge ? "1e400" : deep);
      std::ofstream(file, std::ios::trunc) << text;
      Run run;
      run.name = name;
      run.ending = huge ? ": the number 1e400 is out of range" : ": nested more than 256 deep";
      run.line = c.line;
      run.exitCode = c.exitCode;
      run.data = root / "data";
      run.field = "RESOURCES: " + c.shown + (huge ? ":" : "[0]");
      // Side by side: each run is a program start, most of them refused at once.
      run.child = std::make_unique<Child>(
          std::vector<std::string>{"--headless", "--seed", "7", "--data-dir", run.data.string(),
                                   "--content", content.string(), "--autoplay", "1"},
          root / "stdout.txt", root / "stderr.txt");
      runs.push_back(std::move(run));
    }
  }
  for (Run& r : runs) {
    SCOPED_TRACE(r.name);
    const int status = r.child->Wait(kTimeout);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    const fs::path root = r.data.parent_path();
    const std::string err = ReadFile(root / "stderr.txt");
    EXPECT_EQ(WEXITSTATUS(status), r.exitCode) << err.substr(0, 2000);
    const std::vector<std::string> refusal = LinesFrom(err, r.field);
    ASSERT_EQ(refusal.size(), 1u) << err.substr(0, 2000);
    EXPECT_TRUE(refusal[0].ends_with(r.ending)) << refusal[0];
    if (!r.line.empty()) {
      EXPECT_NE(err.find(r.line), std::string::npos) << err.substr(0, 2000);
    }
    if (r.exitCode == 2) {
      EXPECT_NE(err.find("tiptoe: the "), std::string::npos) << err.substr(0, 2000);
    }
    ExpectShortComplaints(err);
    const std::vector<Level> levels = ParseLevels(ReadFile(root / "stdout.txt"));
    EXPECT_EQ(levels.size(), r.exitCode == 0 ? 1u : 0u);
  }
}

TEST_F(BadInput, ContentThatCouldNeverEndALevelIsRefusedAtStartNamingTheFile) {
  const fs::path content = ContentWithoutConsent(dir);
  fs::remove(content / "Resources" / "Game" / "Database.json");
  const RunResult run = RunProgram(dir,
                                   {"--headless", "--data-dir", (dir / "data").string(),
                                    "--content", content.string(), "--autoplay", "1"},
                                   {}, {}, kTimeout);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("GAMEPLAY: Game/Database.json: objectTemplates.player_hand: no template "
                         "is named"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("has levels that could never end"), std::string::npos) << run.err;
  EXPECT_TRUE(ParseLevels(run.out).empty());
}

// [SECTION] Command line
TEST_F(BadInput, CommandLineValuesOutOfRangeOrEmptyAreRefusedWithTheRealRange) {
  const fs::path data = dir / "data";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--frames", "0"}, "--frames: Value 0 not in range 1 to 2147483647"},
      {{"--frames", "-3"}, "--frames: Value -3 not in range 1 to 2147483647"},
      {{"--frames", "99999999999"}, "--frames"},
      {{"--data-dir", ""}, "--data-dir: an empty path"},
      {{"--headless", "--frames", "5", "--screenshot", ""}, "--screenshot: an empty path"},
      {{"--screenshot", (dir / "x.png").string()}, "--screenshot needs --frames N"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.args[0] != "--data-dir") args.insert(args.end(), {"--data-dir", data.string()});
    std::string joined;
    for (const std::string& a : args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    const RunResult run = RunProgram(dir, args, {}, {}, kTimeout);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_LT(run.err.size(), 300u) << "the range is given as numbers, not 310 digits";
    EXPECT_FALSE(fs::exists(data)) << "a refused command line leaves nothing behind";
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(BadInput, AScreenshotThatCannotBeWrittenEndsTheRunWithExitTwo) {
  const fs::path content = ContentWithoutConsent(dir);
  fs::create_directories(dir / "a-folder");
  struct Case {
    fs::path picture;
    int exitCode;
  } cases[] = {
      {"/dev/full", 2},                   // every write fails: a full disk
      {dir / "a-folder", 2},              // not a file
      {dir / "missing" / "shot.png", 2},  // no such folder
      {dir / "shot.png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture.string());
    const RunResult run =
        RunProgram(dir,
                   {"--headless", "--data-dir", (dir / "data").string(), "--content",
                    content.string(), "--frames", "20", "--screenshot", c.picture.string()},
                   {}, {}, kTimeout);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const bool refused = run.err.find("tiptoe: cannot write the screenshot " +
                                      c.picture.string()) != std::string::npos;
    EXPECT_EQ(refused, c.exitCode != 0) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(ReadFile(c.picture).substr(0, 4), "\x89PNG");
    }
  }
}

// [SECTION] Signals
// `tiptoe --autoplay 20 | head -1`: the reader goes after the first line. The next line cannot be
// written; the run saves and ends as SIGPIPE would have ended it, instead of dying unsaved.
TEST_F(BadInput, AReaderOfTheSummariesThatGoesAwayStopsTheRunWhichSavesOnTheWayOut) {
  const fs::path data = dir / "data";
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], 1);
    const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<std::string> argv = {TIPTOE_PROGRAM, "--headless",  "--seed",     "7",
                                     "--data-dir",   data.string(), "--autoplay", "20"};
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string first;
  char ch = 0;
  while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n') first += ch;
  ::close(pipeFds[0]);  // as head -1 does
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + kTimeout;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the run went on after its reader left";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "killed by SIGPIPE, without saving";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_NE(ReadFile(dir / "stderr.txt").find("stopped by signal 13"), std::string::npos);
  const std::vector<Level> levels = ParseLevels(first + "\n");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_GE(SavedInt(data, "moneys", -1), levels[0].coins);
  EXPECT_GE(SavedInt(data, "LastLevelStarted", -1), 2) << "the second level was under way";
}

}  // namespace
