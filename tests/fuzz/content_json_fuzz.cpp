// Fuzzes the content loaders' JSON entry: one fuzzed document is read as a JSON asset, as an
// object template, as the game's settings, as the shop's catalogue and as the ad network's
// settings. Each must refuse what it cannot use with a log line: never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "sdk/ads/ads.h"

namespace {

namespace fs = std::filesystem;

struct Fixture;
Fixture& TheFixture();

// A small content folder whose settings and catalogue each input replaces; the rest stays valid,
// so the readers past the parse get to see what was fuzzed.
struct Fixture {
  fs::path dir;
  std::unique_ptr<engine::Runtime> runtime;

  Fixture() {
    // In the fuzzer's working folder (the build's fuzz-<target>/), made anew by each run.
    dir = fs::current_path() / "content-fixture";
    std::error_code ec;
    fs::remove_all(dir, ec);
    const fs::path res = dir / "Resources";
    Write(res / "Game/Stages.json", R"({"packs": ["Game/Packs/Pack1"]})");
    Write(
        res / "Game/Packs/Pack1.json",
        R"({"name": "P", "stageData": [{"eventsNumber": 1, "path": "Resources/Stages/S.json"}]})");
    Write(res / "Stages/S.json",
          R"({"components": [{"type": "Stage", "fields": {"playerStartPoint": {"ref": "Start"}}}],
              "children": [{"name": "Start"}, {"name": "Finish", "position": [0, 0, 10]}]})");
    engine::SetLogSink([](std::string_view) {});
    runtime = std::make_unique<engine::Runtime>();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
  }
  static void Write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
};

void Exercise(Fixture& f, std::string_view doc) {
  const fs::path res = f.dir / "Resources";
  Fixture::Write(res / "Fuzz/Doc.json", doc);
  Fixture::Write(res / "Game/Settings.json", doc);
  Fixture::Write(res / "Shop/Catalogue.json", doc);

  engine::Resources::SetContentDir(f.dir);
  if (std::optional<nlohmann::json> j = engine::Resources::LoadJson("Fuzz/Doc")) {
    (void)engine::DescribeJson(*j);
    (void)sdk::ParseAdNetworkSettings(*j, "Fuzz/Doc");
  }
  (void)engine::Resources::Load("Fuzz/Doc");
  tiptoe::GameContent content;
  if (tiptoe::LoadContent(f.dir, content)) (void)tiptoe::CheckContentPlayable(content);
  tiptoe::ShopContent shop;
  (void)tiptoe::LoadShopContent(f.dir, shop);
  // Nothing refers to the templates built: they go with the next frame's destruction pass.
  engine::Resources::UnloadUnused();
  f.runtime->AdvanceFrames(1, 1.0 / 60.0);
}

// Never destroyed by the statics' ending: the engine's objects must go before its registries do,
// as in the program's own ending. A first round on a valid document makes every static the
// loaders use; the handler registered after it runs before they are destroyed.
Fixture& TheFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    Exercise(*f, "{}");
    std::atexit([] { TheFixture().runtime.reset(); });
    return f;
  }();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(TheFixture(), std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
