// The cost of reading content JSON with the depth and range checks: the largest shipped stage
// through Resources::LoadJson, against the JSON library's own parse of the same text (the floor:
// what the checks and the field paths cost on top). Medians reported.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"
#include "engine/resources/resources.h"

namespace {

#ifdef TIPTOE_CONTENT_DIR
constexpr const char* kStage = "Stages/Pack2/Stage_11";

std::string StageText() {
  std::ifstream in(std::filesystem::path(TIPTOE_CONTENT_DIR) / "Resources" /
                   (std::string(kStage) + ".json"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_LoadJsonOfTheLargestStage(benchmark::State& state) {
  engine::Resources::SetContentDir(TIPTOE_CONTENT_DIR);
  for (auto _ : state) benchmark::DoNotOptimize(engine::Resources::LoadJson(kStage));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StageText().size()));
}
BENCHMARK(BM_LoadJsonOfTheLargestStage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_LibraryParseOfTheLargestStage(benchmark::State& state) {
  const std::string text = StageText();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibraryParseOfTheLargestStage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
#endif

// A hostile value is refused after kMaxJsonDepth levels, whatever its size.
void BM_RefuseAValueNestedAMillionDeep(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tiptoe-json-bench";
  std::filesystem::create_directories(dir / "Resources");
  std::ofstream(dir / "Resources" / "Deep.json")
      << std::string(1000000, '[') << std::string(1000000, ']');
  engine::Resources::SetContentDir(dir);
  engine::SetLogSink([](std::string_view) {});
  for (auto _ : state) benchmark::DoNotOptimize(engine::Resources::LoadJson("Deep"));
  engine::SetLogSink({});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RefuseAValueNestedAMillionDeep)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
