// The shop's skin icons drawn from their previews on the GL renderer: all of them once, as a level
// start asks for them, spread over frames. The longest frame is what the player could feel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"

namespace {

namespace fs = std::filesystem;

// The shipped catalogue's skins when there is one, otherwise forty rings worn on the hand.
std::vector<std::shared_ptr<const tiptoe::UIShopItem>> Skins(const fs::path& scratch) {
  std::vector<std::shared_ptr<const tiptoe::UIShopItem>> skins;
  const fs::path shipped = TIPTOE_CONTENT_DIR;
  auto shop = std::make_shared<tiptoe::ShopContent>();
  if (fs::exists(shipped / "Resources" / "Shop" / "Catalogue.json") &&
      tiptoe::LoadShopContent(shipped, *shop)) {
    for (const auto& [name, item] : shop->items)
      if (!item->unlockedIcon) skins.push_back(item);
    return skins;
  }
  fs::create_directories(scratch / "Resources" / "Hands");
  fs::create_directories(scratch / "Resources" / "Skins");
  for (const char* f : {"PlayerHand.json", "HandController.json"})
    fs::copy_file(shipped / "Resources" / "Hands" / f, scratch / "Resources" / "Hands" / f,
                  fs::copy_options::overwrite_existing);
  std::ofstream(scratch / "Resources" / "Skins" / "Ring.json")
      << R"({"children": [{"name": "Model", "scale": [0.6, 0.6, 0.6],
        "components": [{"type": "MeshFilter", "fields": {"primitive": "Torus"}},
                       {"type": "MeshRenderer", "fields": {"color": [1, 0.8, 0.1, 1]}}]}]})";
  engine::Resources::SetContentDir(scratch);
  for (int i = 0; i < 40; ++i) {
    auto ring = std::make_shared<tiptoe::UIShopItem>();
    ring->name = "ring" + std::to_string(i);
    ring->skinType = tiptoe::ISkinType::wear;
    ring->skinPreviewName = "Skins/Ring";
    skins.push_back(ring);
  }
  return skins;
}

void BM_SkinIconsAllDrawnOnceOverFrames(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::Runtime rt;
  auto platform = engine::Platform::OpenWindow({.vsync = false});
  if (!platform || !platform->hasGLContext()) {
    state.SkipWithError(
        "no OpenGL: no display and no EGL (set DISPLAY or SDL_VIDEODRIVER=offscreen)");
    return;
  }
  auto graphics = engine::Graphics::Create(*platform);
  tiptoe::RegisterCoreComponents();
  tiptoe::RegisterGameplayComponents();
  const fs::path scratch = fs::temp_directory_path() / "tiptoe_icons_bench";
  const auto skins = Skins(scratch);
  engine::GameObject::Create("Database")
      .AddComponent<tiptoe::Database>()
      .content.objectTemplates["player_hand"] = "Hands/PlayerHand";
  engine::GameObject::Create("Camera").AddComponent<engine::Camera>();

  // The window's first frame sets the GL context up: not the icons' cost.
  rt.AdvanceFrames(1, 1.0 / 60.0);
  graphics->Finish();

  // The first run also pays for what the driver prepares on first use (Mesa compiles shader
  // variants then): reported apart from the runs after it.
  double firstLongest = 0, longest = 0, total = 0;
  int frames = 0, runs = 0;
  for (auto _ : state) {
    tiptoe::SkinIcons::Clear();
    for (const auto& skin : skins) tiptoe::SkinIcons::For(*skin, tiptoe::SkinIcons::Kind::Unlocked);
    while (tiptoe::SkinIcons::Pending() > 0) {
      const auto start = std::chrono::steady_clock::now();
      rt.AdvanceFrames(1, 1.0 / 60.0);
      graphics->Finish();
      const double spent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (runs == 0 ? firstLongest : longest) = std::max(runs == 0 ? firstLongest : longest, spent);
      total += spent;
      ++frames;
    }
    ++runs;
  }
  tiptoe::SkinIcons::Clear();
  state.counters["icons"] = static_cast<double>(skins.size());
  state.counters["frames"] = static_cast<double>(frames) / std::max(runs, 1);
  state.counters["firstRunLongestFrameMs"] = firstLongest * 1000;
  state.counters["longestFrameMs"] = longest * 1000;
  state.counters["msPerIcon"] = total * 1000 / std::max<size_t>(1, skins.size() * runs);
  state.SetLabel(graphics->deviceName());
  std::error_code ec;
  fs::remove_all(scratch, ec);
}
BENCHMARK(BM_SkinIconsAllDrawnOnceOverFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
