// The data-consent window: asked once and remembered, the answer under "cons", the privacy
// dialog from the settings screen, and its settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/consent/consent.h"
#include "game/core/core_test_support.h"

namespace {

namespace fs = std::filesystem;
using tiptoe::ConsentWindow;

// One run of the game: a runtime, the store on `dir` and a window in the loading scene.
class GameRun {
 public:
  // Builds the state in dependency order: the store is opened and installed before the runtime and
  // the scene, so whatever the window reads while it starts comes from `dir`. Two runs on the same
  // directory, one after the other, act as two launches of the game.
  explicit GameRun(const fs::path& dir, bool required = true) {
    store_.Open(dir);
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    ConsentWindow::instance = nullptr;
    // `required` is captured by value because the scene builder stays registered after the
    // constructor's parameters are gone.
    engine::SceneManager::Register(0, "Loading", [required](engine::Scene&) {
      auto& window = engine::GameObject::Create("ConsentWindow").AddComponent<ConsentWindow>();
      window.consentRequired = required;
    });
    engine::SceneManager::LoadSceneImmediate(0);
    // One frame passes before a test gets the run, so the window has already started by then.
    runtime_->AdvanceFrames(1, 1.0 / 60);
  }
  // The runtime goes first, while the store is still installed, so objects torn down with the
  // scene can still reach the preferences. Prefs is then detached before the store it points to is
  // destroyed as a member.
  ~GameRun() {
    runtime_.reset();
    ConsentWindow::instance = nullptr;
    engine::Prefs::Install(nullptr);
  }
  // Prefs holds the address of `store_`, so a copied or moved run would leave it pointing at the
  // wrong store.
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  // Dereferences the static instance without a check, so it may be used only while the run's
  // window exists.
  ConsentWindow& window() { return *ConsentWindow::instance; }
  void Frames(int n) { runtime_->AdvanceFrames(n, 1.0 / 60); }

 private:
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

// Gives each test its own directory on disk, which is the only thing carried from one GameRun to
// the next.
class ConsentTest : public ::testing::Test {
 protected:
  ConsentTest() {
    std::string pattern = (fs::temp_directory_path() / "game_consent_test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer, and `pattern`
    // holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    dir_ = pattern;
  }
  ~ConsentTest() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(dir_, ec);
  }
  // Reads through a second store, so it sees what has reached the disk and not what the running
  // game holds in memory. -1 means no answer is stored, which keeps it apart from 0 for declined.
  int Stored() {
    engine::PrefsStore reader;
    reader.Open(dir_);
    return reader.GetInt(ConsentWindow::kConsentKey, -1);
  }
  const fs::path& dir() const { return dir_; }

  coretest::LogCapture logs;

 private:
  fs::path dir_;
};

TEST_F(ConsentTest, ConsentIsAskedOnceThenRememberedAcrossRuns) {
  struct Case {
    bool accept;
    int stored;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.accept ? "accepted" : "declined");
    {
      // Both cases share the test's directory, so the answer left by the accepted case has to be
      // wiped before the declined one starts.
      engine::PrefsStore reset;
      reset.Open(dir());
      reset.DeleteAll();
      reset.Flush();
    }
    {
      GameRun run(dir());
      int confirmed = 0;
      ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
      ASSERT_TRUE(run.window().isDialogOpen());
      EXPECT_FALSE(ConsentWindow::IsAnswered());
      run.Frames(3);
      EXPECT_EQ(confirmed, 0) << "waits for the player";
      engine::ui::Button* button =
          c.accept ? run.window().acceptButton() : run.window().declineButton();
      ASSERT_NE(button, nullptr);
      ASSERT_TRUE(button->Press());
      // No frame runs between the press and this check: the callback is called from within Press.
      EXPECT_EQ(confirmed, 1);
      EXPECT_EQ(ConsentWindow::HasUserConsent(), c.accept);
      EXPECT_FALSE(run.window().isDialogOpen());
      // The run is still alive here, so the value cannot have come from a save at shutdown.
      EXPECT_EQ(Stored(), c.stored) << "written at once";
    }
    // The first run has been destroyed by now. Two overlapping runs would share the installed
    // store and the window instance, and the first to end would clear both.
    GameRun next(dir());
    int confirmed = 0;
    ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
    EXPECT_EQ(confirmed, 1) << "answered at once";
    EXPECT_FALSE(next.window().isDialogOpen());
    EXPECT_EQ(ConsentWindow::HasUserConsent(), c.accept);
  }
}

TEST_F(ConsentTest, NothingIsAskedWhenNotRequiredOrWithoutAWindowAndConsentStaysUngiven) {
  {
    GameRun run(dir(), false);
    int confirmed = 0;
    ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(run.window().isDialogOpen());
    // Being allowed to go on is not consent: the callback ran, yet the answer still reads as not
    // given.
    EXPECT_FALSE(ConsentWindow::HasUserConsent());
  }
  ConsentWindow::instance = nullptr;
  int confirmed = 0;
  ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
  EXPECT_EQ(confirmed, 1);
  ConsentWindow::ShowPrivacyDialog();  // nothing to show; no crash
}

// The second request neither replaces the first callback nor opens a dialog of its own. One press
// runs both, so the count goes from 0 to 2.
TEST_F(ConsentTest, RequestsWhileTheDialogIsOpenAreAllAnsweredByTheOneAnswer) {
  GameRun run(dir());
  int confirmed = 0;
  ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
  ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
  ASSERT_TRUE(run.window().acceptButton()->Press());
  EXPECT_EQ(confirmed, 2);
  run.window().Accept();  // no dialog: nothing happens
  EXPECT_EQ(confirmed, 2);
}

TEST_F(ConsentTest, ThePrivacyDialogShowsTheCurrentAnswerAndAnAnswerReplacesIt) {
  {
    engine::PrefsStore seed;
    seed.Open(dir());
    seed.SetInt(ConsentWindow::kConsentKey, 1);
    seed.Flush();
  }
  GameRun run(dir());
  std::vector<bool> answers;
  run.window().onAnswered += [&](bool given) { answers.push_back(given); };
  ConsentWindow::ShowPrivacyDialog();
  ASSERT_TRUE(run.window().isDialogOpen());
  // "You do not allow" does not contain "You allow", so the two searches in this test tell the two
  // states apart.
  EXPECT_NE(run.window().bodyText()->text().find("You allow"), std::string::npos);
  ASSERT_TRUE(run.window().declineButton()->Press());
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(ConsentWindow::HasUserConsent());
  EXPECT_EQ(Stored(), 0);
  ConsentWindow::ShowPrivacyDialog();
  EXPECT_NE(run.window().bodyText()->text().find("You do not allow"), std::string::npos);
}

TEST_F(ConsentTest, TheWayBackClosesThePrivacyDialogUnansweredButNeverAQuestion) {
  {
    engine::PrefsStore seed;
    seed.Open(dir());
    seed.SetInt(ConsentWindow::kConsentKey, 1);
    seed.Flush();
  }
  GameRun run(dir());
  std::vector<bool> answers;
  run.window().onAnswered += [&](bool given) { answers.push_back(given); };
  EXPECT_FALSE(run.window().Back());  // nothing open: the key is not the window's
  ConsentWindow::ShowPrivacyDialog();
  ASSERT_FALSE(run.window().isAsking());
  EXPECT_TRUE(run.window().Back());
  EXPECT_FALSE(run.window().isDialogOpen());
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(Stored(), 1);

  // A question that arrives while the privacy dialog is open turns it into one to answer.
  ConsentWindow::ShowPrivacyDialog();
  engine::Prefs::DeleteKey(ConsentWindow::kConsentKey);
  int confirmed = 0;
  ConsentWindow::ShowConsentIfRequired([&] { ++confirmed; });
  ASSERT_TRUE(run.window().isAsking());
  EXPECT_TRUE(run.window().Back());
  EXPECT_TRUE(run.window().isDialogOpen());
  EXPECT_EQ(confirmed, 0);
  ASSERT_TRUE(run.window().acceptButton()->Press());
  EXPECT_EQ(confirmed, 1);
  EXPECT_FALSE(run.window().isAsking());
}

TEST_F(ConsentTest, AStoredValueTheDialogNeverGivesIsAskedAgain) {
  {
    engine::PrefsStore seed;
    seed.Open(dir());
    seed.SetInt(ConsentWindow::kConsentKey, 7);
    seed.Flush();
  }
  GameRun run(dir());
  // Checked before any request is made, so the stored 7 is rejected while the run starts, not when
  // the dialog is first wanted.
  EXPECT_EQ(logs.Count("CONSENT: the stored answer"), 1);
  EXPECT_FALSE(ConsentWindow::HasUserConsent());
  // A null callback is accepted; the dialog opens all the same.
  ConsentWindow::ShowConsentIfRequired(nullptr);
  EXPECT_TRUE(run.window().isDialogOpen());
}

TEST_F(ConsentTest, TheDialogSurvivesASceneLoadAndGoesWithTheAnswer) {
  GameRun run(dir());
  engine::SceneManager::Register(1, "Game", [](engine::Scene&) {});
  ConsentWindow::ShowConsentIfRequired(nullptr);
  engine::SceneManager::LoadSceneImmediate(1);
  run.Frames(1);
  ASSERT_NE(ConsentWindow::instance.Get(), nullptr);
  EXPECT_TRUE(run.window().isDialogOpen());
  run.window().Accept();
  run.Frames(1);
  // The search is in the persistent scene because the dialog has just outlived a scene load;
  // looking in the active scene would prove nothing.
  EXPECT_EQ(engine::SceneManager::PersistentScene()->Find("ConsentDialog"), nullptr);
}

TEST(ConsentSettingsTest, TheRequiredFlagIsReadAndBadValuesKeepTheDefault) {
  coretest::LogCapture logs;
  struct Case {
    const char* json;
    bool required;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {R"({"consentRequired": false})", false, nullptr},
      {R"({"consentRequired": true})", true, nullptr},
      {R"({"consentRequired": "no"})", true, "CONSENT: test: consentRequired: not a boolean"},
      {R"({"other": 1})", true, "CONSENT: test: other: unknown key"},
      {R"([1, 2])", true, "CONSENT: test: not an object"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a count of 1 cannot be met by a message from an earlier one.
    logs.lines.clear();
    const auto s = tiptoe::ParseConsentSettings(nlohmann::json::parse(c.json), "test");
    // Each rejected input ends with true, so a damaged settings file leads to asking the player,
    // not to skipping the question.
    EXPECT_EQ(s.consentRequired, c.required) << c.json;
    if (c.logged) EXPECT_EQ(logs.Count(c.logged), 1) << c.json << "\n" << logs.All();
    else EXPECT_TRUE(logs.lines.empty()) << c.json;
  }
  engine::Resources::SetContentDir(coretest::DefaultContentDir());
  EXPECT_TRUE(tiptoe::LoadConsentSettings().consentRequired);
  EXPECT_TRUE(tiptoe::LoadConsentSettings("Sdk/Missing").consentRequired);
  EXPECT_EQ(logs.Count("CONSENT: no settings in Sdk/Missing"), 1);
}

}  // namespace
