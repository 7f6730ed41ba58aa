// Shared fixture of the session core tests: a runtime, a preference store in a fresh directory,
// the module's statics and hooks reset, and the log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace coretest {

namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;

inline fs::path LayoutDir(const std::string& name) {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "core" / name;
}
inline fs::path DefaultContentDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";
}

using LogCapture = ::testsupport::LogCapture;

// One entry per stage, all built from the same small template; eventsNumber tells them apart.
inline tiptoe::StagesPackData Pack(const std::string& name, int count, int firstEvent) {
  tiptoe::StagesPackData pack;
  pack.name = name;
  for (int i = 0; i < count; ++i) {
    tiptoe::StageData e;
    e.eventsNumber = firstEvent + i;
    e.path = "Resources/Stages/Tiny.json";
    pack.stageData.push_back(e);
  }
  return pack;
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    std::string pattern = (fs::temp_directory_path() / "game_core_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    dataDir_ = pattern;
    OpenStore();
    runtime_ = std::make_unique<engine::Runtime>();
    tiptoe::ResetCoreStatics();
    tiptoe::Hooks() = {};
    tiptoe::RegisterCoreComponents();
    engine::Resources::SetContentDir(LayoutDir("Tiny"));
  }

  ~CoreTest() override {
    runtime_.reset();
    tiptoe::ResetCoreStatics();
    tiptoe::Hooks() = {};
    engine::Prefs::Install(nullptr);
    store_.reset();
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
  }

  engine::Runtime& runtime() { return *runtime_; }

  // Reads what reached the file, through a second store on the same directory.
  int StoredInt(const std::string& key, int fallback) {
    engine::PrefsStore reader;
    reader.Open(dataDir_);
    return reader.GetInt(key, fallback);
  }
  std::string StoredString(const std::string& key) {
    engine::PrefsStore reader;
    reader.Open(dataDir_);
    return reader.GetString(key, "<absent>");
  }

  // A game scene on `content`, started (its first frame has run).
  void StartGame(std::shared_ptr<const tiptoe::GameContent> content) {
    tiptoe::RegisterScenes(std::move(content));
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, kFrame);
  }

  // Restarts and runs until the new game scene has started.
  void RestartGame() {
    HC::Core::User::instance->Restart();
    runtime_->AdvanceFrames(2, kFrame);
  }

  static std::shared_ptr<tiptoe::GameContent> ContentOf(std::vector<tiptoe::StagesPackData> packs,
                                                        tiptoe::OutType out = tiptoe::OutType::Mix) {
    auto content = std::make_shared<tiptoe::GameContent>();
    content->dir = LayoutDir("Tiny");
    content->settings.enableBot = false;
    content->outType = out;
    content->stagesPacks = std::move(packs);
    return content;
  }

  LogCapture logs;

 private:
  void OpenStore() {
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dataDir_);
    engine::Prefs::Install(store_.get());
  }

  fs::path dataDir_;
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

}  // namespace coretest
