// The tiptoe program. Until the window backend lands this runs the engine headless: it opens the
// data directory, the log and the preference store, loads a placeholder scene and runs frames on
// the deterministic clock.
#include <CLI/CLI.hpp>

#include <string>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "tween/tween.h"

int main(int argc, char** argv) {
  CLI::App cli{"Tiptoe: walk the hand to the finish."};
  std::string dataDir;
  int frames = 180;
  cli.add_option("--data-dir", dataDir,
                 "Where saves and the log live (default: $TIPTOE_DATA_DIR, else the XDG data dir)");
  cli.add_option("--frames", frames, "Frames to run headless")->check(CLI::PositiveNumber);
  CLI11_PARSE(cli, argc, argv);

  const auto dir = engine::ResolveDataDir(dataDir);
  if (engine::EnsureDirectory(dir)) engine::OpenLogFile(dir / "tiptoe.log");
  engine::Log("Tiptoe starting, data in " + dir.string());

  engine::PrefsStore prefs;
  prefs.Open(dir);
  engine::Prefs::Install(&prefs);

  engine::Runtime runtime;
  tween::Install(runtime);
  engine::SceneManager::Register(0, "Loading", [](engine::Scene&) {
    engine::GameObject::Create("Placeholder");
  });
  engine::SceneManager::LoadSceneImmediate(0);
  engine::Prefs::SetInt("launches", engine::Prefs::GetInt("launches") + 1);
  runtime.AdvanceFrames(frames, 1.0 / 60.0);
  runtime.ApplicationQuit();
  engine::Prefs::Flush();
  engine::Log("Tiptoe ran " + std::to_string(engine::Time::FrameCount()) + " frames headless (launch " +
              std::to_string(engine::Prefs::GetInt("launches")) + ")");
  engine::Prefs::Install(nullptr);
  return 0;
}
