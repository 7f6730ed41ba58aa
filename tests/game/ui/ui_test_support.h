// Shared fixture of the screens tests: a runtime, a preference store in a fresh directory, the
// statics of the core and of the screens reset, the screens installed, haptic pulses recorded
// and the log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/ui/ui.h"
#include "sdk/haptics/haptics.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace uitest {

namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;

inline fs::path TinyDir() { return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "core" / "Tiny"; }

using LogCapture = ::testsupport::LogCapture;

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() {
    std::string pattern = (fs::temp_directory_path() / "game_ui_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    dataDir_ = pattern;
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dataDir_);
    engine::Prefs::Install(store_.get());
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::Hooks() = {};
    tiptoe::RegisterCoreComponents();
    engine::Resources::SetContentDir(TinyDir());
    sdk::Haptics::Install(&haptics);
    sdk::Haptics::SetEnabled(true);
    tiptoe::InstallScreens();
    // Headless defaults: no ads module answers in these tests unless a test says so.
    tiptoe::Services() = {};
  }

  ~ScreensTest() override {
    runtime_.reset();
    sdk::Haptics::Install(nullptr);
    sdk::Haptics::SetEnabled(true);
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::Hooks() = {};
    engine::Prefs::Install(nullptr);
    store_.reset();
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
  }

  engine::Runtime& runtime() { return *runtime_; }

  std::shared_ptr<tiptoe::GameContent> Content() {
    auto content = std::make_shared<tiptoe::GameContent>();
    EXPECT_TRUE(tiptoe::LoadContent(TinyDir(), *content));
    content->settings.enableBot = false;
    return content;
  }

  // The game scene with its screens, started (its first frame has run).
  void StartGame(std::shared_ptr<tiptoe::GameContent> content = nullptr) {
    tiptoe::RegisterScenes(content ? std::move(content) : Content());
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, kFrame);
  }

  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }

  int Pulses(sdk::HapticPulse p) const {
    int n = 0;
    for (sdk::HapticPulse q : haptics.pulses) n += q == p;
    return n;
  }

  static HC::Core::User& Session() { return *HC::Core::User::instance; }

  template <class T>
  static T& Module() {
    T* t = tiptoe::UIManager::GetModule<T>();
    EXPECT_NE(t, nullptr);
    return *t;
  }

  sdk::HapticsRecorder haptics;
  LogCapture logs;

 private:
  fs::path dataDir_;
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

}  // namespace uitest
