// The balance report: the stage list, one play, the CSV, the chart, the table and the workers.
//
// [SECTION] Index
//   Stages ........ the stage list read from the content, the selections
//   One play ...... a level from a fresh save, watched for its end and what killed the hand
//   Report ........ CSV, SVG, the table
//   Workers ....... one child process a play, rows back through pipes, the progress line
#include "app/balance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "engine/physics/physics.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr double kFramesPerSecond = 60.0;

std::optional<json> ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  json parsed = json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string StageTypeOf(const fs::path& file) {
  const std::optional<json> stage = ReadJson(file);
  if (!stage || !stage->is_object()) return "?";
  const auto components = stage->find("components");
  if (components == stage->end() || !components->is_array()) return "?";
  for (const json& c : *components) {
    if (!c.is_object() || c.value("type", "") != "Stage") continue;
    const auto fields = c.find("fields");
    if (fields == c.end() || !fields->is_object()) return "Default";
    const auto type = fields->find("stageType");
    return type != fields->end() && type->is_string() ? type->get<std::string>() : "Default";
  }
  return "?";
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> ParseId(std::string_view s) {
  s = Trim(s);
  if (s.empty() || s.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return parts;
}

}  // namespace

// [SECTION] Stages
std::vector<BalanceStage> ReadBalanceStages(const fs::path& contentDir, std::string* why) {
  auto refuse = [why](const std::string& message) {
    if (why) *why = message;
    return std::vector<BalanceStage>{};
  };
  const fs::path resources = contentDir / "Resources";
  const std::optional<json> config = ReadJson(resources / "Game" / "Stages.json");
  if (!config || !config->is_object() || !config->contains("packs") ||
      !(*config)["packs"].is_array())
    return refuse("cannot read the stage list " + (resources / "Game" / "Stages.json").string());
  std::vector<BalanceStage> stages;
  for (const json& packName : (*config)["packs"]) {
    if (!packName.is_string()) return refuse("a pack in Stages.json is not a name");
    const fs::path packFile = resources / (packName.get<std::string>() + ".json");
    const std::optional<json> pack = ReadJson(packFile);
    if (!pack || !pack->is_object() || !pack->contains("stageData") ||
        !(*pack)["stageData"].is_array())
      return refuse("cannot read the stage pack " + packFile.string());
    for (const json& entry : (*pack)["stageData"]) {
      const std::string path = entry.is_object() ? entry.value("path", "") : "";
      if (path.empty()) return refuse("a stage of " + packFile.string() + " has no path");
      std::string_view name = path;
      for (std::string_view prefix : {"Resources/Stages/", "Resources/"})
        if (name.starts_with(prefix)) {
          name.remove_prefix(prefix.size());
          break;
        }
      if (name.ends_with(".json")) name.remove_suffix(5);
      BalanceStage stage;
      stage.id = static_cast<int>(stages.size()) + 1;
      stage.name = std::string(name);
      stage.type = StageTypeOf(contentDir / path);
      stages.push_back(std::move(stage));
    }
  }
  if (stages.empty()) return refuse("the content lists no stages");
  return stages;
}

std::optional<std::vector<int>> ParseStageSelection(std::string_view text, int count,
                                                    std::string* why) {
  auto refuse = [why](const std::string& message) -> std::optional<std::vector<int>> {
    if (why) *why = message;
    return std::nullopt;
  };
  std::vector<bool> chosen(static_cast<size_t>(std::max(count, 0)) + 1, false);
  if (Trim(text) == "all") {
    std::fill(chosen.begin() + 1, chosen.end(), true);
  } else {
    for (std::string_view part : SplitCommas(text)) {
      const size_t dash = part.find('-');
      const std::optional<int> first = ParseId(part.substr(0, dash));
      const std::optional<int> last =
          dash == std::string_view::npos ? first : ParseId(part.substr(dash + 1));
      if (!first || !last)
        return refuse("--stages wants ids and ranges such as 1-22 or 1-3,8 (got \"" +
                      std::string(text) + "\")");
      if (*first > *last)
        return refuse("--stages: the range " + std::string(Trim(part)) + " runs backwards");
      if (*first < 1 || *last > count)
        return refuse("--stages: " + std::string(Trim(part)) + " is outside the stages 1-" +
                      std::to_string(count) + " of the content");
      for (int id = *first; id <= *last; ++id) chosen[static_cast<size_t>(id)] = true;
    }
  }
  std::vector<int> ids;
  for (int id = 1; id <= count; ++id)
    if (chosen[static_cast<size_t>(id)]) ids.push_back(id);
  if (ids.empty()) return refuse("--stages chooses no stage");
  return ids;
}

std::optional<std::vector<Policy>> ParsePolicyList(std::string_view text, std::string* why) {
  std::vector<Policy> policies;
  for (std::string_view part : SplitCommas(text)) {
    const std::optional<Policy> policy = ParsePolicy(Trim(part));
    if (!policy) {
      if (why)
        *why =
            "--policies: unknown policy \"" + std::string(Trim(part)) + "\" (perfect, run or idle)";
      return std::nullopt;
    }
    if (std::find(policies.begin(), policies.end(), *policy) == policies.end())
      policies.push_back(*policy);
  }
  return policies;
}

// [SECTION] One play
namespace {

// The placed object holding the trap, by the name a designer gave it ("O07_Saw").
std::string TrapName(engine::Collider& collider) {
  engine::Object* owner = nullptr;
  tiptoe::AI::PerceivableOf(collider, &owner);
  const auto* trap = dynamic_cast<const engine::Component*>(owner);
  return trap ? trap->gameObject().name() : collider.gameObject().name();
}

// What killed the hand, looked at once it is dead: a cut trap of its own stage next to it, or
// the level watch's verdicts (it fell, or got nowhere).
std::string KillerOf(const tiptoe::PlayerHand& hand) {
  const engine::Vec3 at = hand.transform().position();
  const tiptoe::Stage* stage = hand.currentStage.Get();
  const bool cut = std::any_of(hand.fingers.begin(), hand.fingers.end(),
                               [](const engine::Ref<tiptoe::Finger>& f) {
                                 const tiptoe::Finger* finger = f.Get();
                                 return finger && finger->cutted;
                               });
  if (cut) {
    static const uint32_t mask = engine::Layers::GetMask({"Interactables"});
    engine::Collider* nearest = nullptr;
    float best = 0;
    for (const engine::Ref<engine::Collider>& c : engine::Physics::OverlapSphere(
             at + engine::math::Up() * 0.8f, 2.5f, mask, engine::QueryTriggers::Collide)) {
      engine::Collider* collider = c.Get();
      if (!collider) continue;
      const tiptoe::IBotPerceivable* seen = tiptoe::AI::PerceivableOf(*collider, nullptr);
      if (!seen || !seen->isCutTrap()) continue;
      // The bot's stage is nested under the player's; its traps did not do it.
      if (stage && collider->GetComponentInParent<tiptoe::Stage>(true) != stage) continue;
      const float d = glm::distance(collider->transform().position(), at);
      if (!nearest || d < best) {
        nearest = collider;
        best = d;
      }
    }
    return nearest ? TrapName(*nearest) : "cut";
  }
  const engine::Transform* start = stage ? stage->playerStartPoint.Get() : nullptr;
  if (start && at.y < start->position().y - 1.0f) return "fall";
  return "stuck";
}

}  // namespace

BalanceRow PlayBalanceLevel(const fs::path& contentDir, const fs::path& dataDir,
                            const BalanceStage& stage, const BalancePlay& play, int64_t maxFrames) {
  BalanceRow row;
  row.stage = stage;
  row.policy = play.policy;
  row.seed = play.seed;
  Options options;
  options.dataDir = dataDir;
  options.contentDir = contentDir;
  options.seed = play.seed;
  options.headless = true;
  options.startStage = play.stageId;
  options.policy = play.policy;
  Game game(options);
  if (!game.runtime() || !game.error().empty()) {
    row.killedBy = game.error().empty() ? "the game did not start" : game.error();
    return row;
  }
  std::optional<LevelSummary> summary;
  // The bound here is ours; the autopilot's own must not end the play first.
  Autopilot pilot(*game.runtime(),
                  AutopilotDef{.levels = 1,
                               .policy = play.policy,
                               .offers = Offers::Decline,
                               .levelFrameLimit = maxFrames + 1},
                  [&summary](const LevelSummary& s) { summary = s; });
  int64_t frame = 0, startFrame = -1;
  bool deathSeen = false;
  std::string killer;
  int coins = 0;
  bool ended = false;
  while (!summary && pilot.failure().empty() && frame < maxFrames) {
    if (!game.Frame()) {
      ended = true;
      break;
    }
    ++frame;
    const HC::Core::User* user = HC::Core::User::instance.Get();
    if (user && user->gameStarted() && startFrame < 0) startFrame = frame;
    if (const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get()) coins = wallet->moneys;
    const auto* hand = dynamic_cast<const tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
    if (!hand) continue;
    if (hand->isDead()) {
      if (!deathSeen) killer = KillerOf(*hand);
      deathSeen = true;
      continue;
    }
    deathSeen = false;
    if (user && user->gameIsRunning()) row.progress = hand->PlayerProgress();
  }
  if (summary) {
    row.frames = summary->frames;
    row.coins = summary->coins;
    switch (summary->result) {
      case LevelResult::Win:
        row.result = "win";
        row.progress = 1;  // the hand stops short of the finish's centre
        break;
      case LevelResult::BotWin:
        row.result = "bot-win";
        break;
      case LevelResult::Fail:
        row.result = "death";
        row.killedBy = killer.empty() ? "unknown" : killer;
        break;
      case LevelResult::Leave:
        row.result = "error";
        row.killedBy = "the level was left without an end";
        break;
    }
    return row;
  }
  row.frames = startFrame >= 0 ? frame - startFrame : 0;
  row.coins = coins;
  if (ended) {
    row.killedBy = game.error().empty() ? "the game ended before the level" : game.error();
    return row;
  }
  row.result = "timeout";
  return row;
}

// [SECTION] Report
namespace {

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string XmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

double Seconds(const BalanceRow& row) {
  return static_cast<double>(row.frames) / kFramesPerSecond;
}

bool Ended(const BalanceRow& row) {
  return row.result == "win" || row.result == "bot-win" || row.result == "death";
}

std::optional<double> MedianSeconds(const std::vector<const BalanceRow*>& rows) {
  std::vector<double> s;
  for (const BalanceRow* r : rows)
    if (Ended(*r)) s.push_back(Seconds(*r));
  if (s.empty()) return std::nullopt;
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

// The plays of each stage, in the order of the stages' first rows.
struct StageRows {
  BalanceStage stage;
  std::map<Policy, std::vector<const BalanceRow*>> byPolicy;
  std::vector<const BalanceRow*> all;
};

std::vector<StageRows> GroupByStage(const std::vector<BalanceRow>& rows) {
  std::vector<StageRows> groups;
  for (const BalanceRow& row : rows) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&row](const StageRows& g) { return g.stage.id == row.stage.id; });
    if (it == groups.end()) {
      groups.push_back({row.stage, {}, {}});
      it = groups.end() - 1;
    }
    it->byPolicy[row.policy].push_back(&row);
    it->all.push_back(&row);
  }
  return groups;
}

double Share(const std::vector<const BalanceRow*>& rows, std::string_view result) {
  if (rows.empty()) return 0;
  const auto n = std::count_if(rows.begin(), rows.end(),
                               [result](const BalanceRow* r) { return r->result == result; });
  return static_cast<double>(n) / static_cast<double>(rows.size());
}

struct Segment {
  const char* result;
  const char* colour;
  const char* label;
};
// The rest (timeouts, errors) share the last segment: either means the stage needs a look.
constexpr Segment kSegments[] = {
    {"win", "#3f9e5a", "win"}, {"bot-win", "#e3a030", "bot wins"}, {"death", "#d2483c", "death"}};
constexpr const char* kOtherColour = "#8c8c96";

}  // namespace

std::string BalanceCsvHeader() {
  return "stage_id,stage_name,stage_type,policy,seed,result,killed_by,progress,seconds,frames,"
         "coins\n";
}

std::string BalanceCsvRow(const BalanceRow& r) {
  std::string line = std::to_string(r.stage.id);
  line += "," + CsvField(r.stage.name);
  line += "," + CsvField(r.stage.type);
  line += "," + std::string(PolicyName(r.policy));
  line += "," + std::to_string(r.seed);
  line += "," + r.result;
  line += "," + CsvField(r.killedBy);
  line += "," + Fixed(std::clamp(r.progress, 0.0f, 1.0f), 3);
  line += "," + Fixed(Seconds(r), 2);
  line += "," + std::to_string(r.frames);
  line += "," + std::to_string(r.coins);
  return line + "\n";
}

std::string BalanceSvg(const std::vector<BalanceRow>& rows, const std::vector<Policy>& policies) {
  const std::vector<StageRows> groups = GroupByStage(rows);
  constexpr int kWidth = 860, kLeft = 20, kBarX = 330, kBarW = 400, kBarH = 14, kGap = 4;
  constexpr int kTop = 92, kStagePad = 12;
  const int policyCount = std::max<int>(1, static_cast<int>(policies.size()));
  const int blockH = policyCount * (kBarH + kGap) - kGap + 2 * kStagePad;
  const int height = kTop + static_cast<int>(groups.size()) * blockH + 40;
  size_t seeds = 0;
  for (const StageRows& g : groups)
    for (const auto& [policy, list] : g.byPolicy) seeds = std::max(seeds, list.size());

  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << kWidth
    << "\" height=\"" << height << "\" viewBox=\"0 0 " << kWidth << " " << height
    << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n";
  s << "<rect x=\"0\" y=\"0\" width=\"" << kWidth << "\" height=\"" << height
    << "\" fill=\"#ffffff\"/>\n";
  s << "<text x=\"" << kLeft << "\" y=\"28\" font-size=\"18\" font-weight=\"bold\" fill=\"#222\">"
    << "Balance: " << groups.size() << " stages, " << seeds << " seeds a policy</text>\n";
  int lx = kLeft;
  for (const Segment& seg : kSegments) {
    s << "<rect x=\"" << lx << "\" y=\"42\" width=\"12\" height=\"12\" fill=\"" << seg.colour
      << "\"/><text x=\"" << lx + 17 << "\" y=\"52\" fill=\"#333\">" << seg.label << "</text>\n";
    lx += 95;
  }
  s << "<rect x=\"" << lx << "\" y=\"42\" width=\"12\" height=\"12\" fill=\"" << kOtherColour
    << "\"/><text x=\"" << lx + 17 << "\" y=\"52\" fill=\"#333\">timeout or error</text>\n";
  s << "<text x=\"" << kBarX + kBarW + 14 << "\" y=\"" << kTop - 12
    << "\" fill=\"#555\">median time</text>\n";
  for (int pct = 0; pct <= 100; pct += 25) {
    const int x = kBarX + kBarW * pct / 100;
    s << "<text x=\"" << x << "\" y=\"" << kTop - 12 << "\" text-anchor=\"middle\" fill=\"#777\" "
      << "font-size=\"10\">" << pct << "%</text>\n";
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    const StageRows& g = groups[i];
    const int y0 = kTop + static_cast<int>(i) * blockH;
    s << "<g>\n";
    if (i % 2 == 0)
      s << "<rect x=\"0\" y=\"" << y0 << "\" width=\"" << kWidth << "\" height=\"" << blockH
        << "\" fill=\"#f3f3f6\"/>\n";
    for (int pct = 0; pct <= 100; pct += 25) {
      const int x = kBarX + kBarW * pct / 100;
      s << "<line x1=\"" << x << "\" y1=\"" << y0 << "\" x2=\"" << x << "\" y2=\"" << y0 + blockH
        << "\" stroke=\"#dddde4\" stroke-width=\"1\"/>\n";
    }
    const int mid = y0 + blockH / 2;
    s << "<text x=\"" << kLeft << "\" y=\"" << mid - 2 << "\" font-weight=\"bold\" fill=\"#222\">"
      << g.stage.id << "  " << XmlText(g.stage.name) << "</text>\n";
    s << "<text x=\"" << kLeft << "\" y=\"" << mid + 12 << "\" font-size=\"10\" fill=\"#777\">"
      << XmlText(g.stage.type) << "</text>\n";
    for (size_t p = 0; p < policies.size(); ++p) {
      const int y = y0 + kStagePad + static_cast<int>(p) * (kBarH + kGap);
      s << "<text x=\"" << kBarX - 8 << "\" y=\"" << y + kBarH - 3
        << "\" text-anchor=\"end\" fill=\"#444\">" << PolicyName(policies[p]) << "</text>\n";
      const auto found = g.byPolicy.find(policies[p]);
      const std::vector<const BalanceRow*> none;
      const std::vector<const BalanceRow*>& list = found == g.byPolicy.end() ? none : found->second;
      double x = kBarX, covered = 0;
      for (const Segment& seg : kSegments) {
        const double share = Share(list, seg.result);
        covered += share;
        if (share <= 0) continue;
        s << "<rect x=\"" << Fixed(x, 1) << "\" y=\"" << y << "\" width=\""
          << Fixed(share * kBarW, 1) << "\" height=\"" << kBarH << "\" fill=\"" << seg.colour
          << "\"><title>" << PolicyName(policies[p]) << " " << seg.label << ": "
          << Fixed(share * 100, 0) << "%</title></rect>\n";
        x += share * kBarW;
      }
      if (!list.empty() && covered < 0.9999)
        s << "<rect x=\"" << Fixed(x, 1) << "\" y=\"" << y << "\" width=\""
          << Fixed((1 - covered) * kBarW, 1) << "\" height=\"" << kBarH << "\" fill=\""
          << kOtherColour << "\"/>\n";
      const std::optional<double> median = MedianSeconds(list);
      s << "<text x=\"" << kBarX + kBarW + 14 << "\" y=\"" << y + kBarH - 3 << "\" fill=\"#333\">"
        << (median ? Fixed(*median, 1) + " s" : std::string("-")) << "</text>\n";
    }
    s << "</g>\n";
  }
  s << "</svg>\n";
  return s.str();
}

std::string BalanceTable(const std::vector<BalanceRow>& rows, const std::vector<Policy>& policies) {
  std::vector<StageRows> groups = GroupByStage(rows);
  // Hardest first; the longer median breaks a tie.
  std::stable_sort(groups.begin(), groups.end(), [](const StageRows& a, const StageRows& b) {
    const double wa = Share(a.all, "win"), wb = Share(b.all, "win");
    if (wa != wb) return wa < wb;
    return MedianSeconds(a.all).value_or(0) > MedianSeconds(b.all).value_or(0);
  });
  auto line = [&policies](const StageRows& g) {
    char head[160];
    std::snprintf(head, sizeof head, "  %5d  %-22.22s %-9.9s %5.0f%%", g.stage.id,
                  g.stage.name.c_str(), g.stage.type.c_str(), Share(g.all, "win") * 100);
    std::string out = head;
    for (Policy p : policies) {
      const auto found = g.byPolicy.find(p);
      char cell[32];
      std::snprintf(cell, sizeof cell, " %7.0f%%",
                    found == g.byPolicy.end() ? 0.0 : Share(found->second, "win") * 100);
      out += cell;
    }
    const std::optional<double> median = MedianSeconds(g.all);
    char tail[32];
    std::snprintf(tail, sizeof tail, " %9s\n", median ? Fixed(*median, 1).c_str() : "-");
    return out + tail;
  };
  std::string header = "  stage  name                   type       wins";
  for (Policy p : policies) {
    char cell[32];
    std::snprintf(cell, sizeof cell, " %8.8s", std::string(PolicyName(p)).c_str());
    header += cell;
  }
  header += "  median s\n";
  std::string out;
  constexpr size_t kShown = 5;
  if (groups.size() <= 2 * kShown) {
    out = "Stages from the hardest to the easiest (share of wins):\n" + header;
    for (const StageRows& g : groups) out += line(g);
    return out;
  }
  out = "Hardest stages (share of wins):\n" + header;
  for (size_t i = 0; i < kShown; ++i) out += line(groups[i]);
  out += "Easiest stages:\n" + header;
  for (size_t i = 0; i < kShown; ++i) out += line(groups[groups.size() - 1 - i]);
  return out;
}

// [SECTION] Workers
namespace {

// A row's outcome on the pipe: one line of tab-separated fields.
std::string EncodeOutcome(const BalanceRow& r) {
  std::string why = r.killedBy;
  std::replace_if(
      why.begin(), why.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return r.result + "\t" + why + "\t" + Fixed(r.progress, 4) + "\t" + std::to_string(r.frames) +
         "\t" + std::to_string(r.coins) + "\n";
}

bool DecodeOutcome(const std::string& text, BalanceRow& r) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  std::vector<std::string> f;
  std::stringstream in(text.substr(0, end));
  for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
  if (f.size() != 5) return false;
  static const char* const kResults[] = {"win", "bot-win", "death", "timeout", "error"};
  if (std::none_of(std::begin(kResults), std::end(kResults),
                   [&f](const char* known) { return f[0] == known; }))
    return false;
  r.result = f[0];
  r.killedBy = f[1];
  char* rest = nullptr;
  r.progress = std::strtof(f[2].c_str(), &rest);
  r.frames = std::strtoll(f[3].c_str(), &rest, 10);
  r.coins = static_cast<int>(std::strtol(f[4].c_str(), &rest, 10));
  return true;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "the worker died of signal " + std::to_string(sig) +
           (name ? std::string(" (") + name + ")" : "");
  }
  if (WIFEXITED(status))
    return "the worker exited with " + std::to_string(WEXITSTATUS(status)) + " and no row";
  return "the worker vanished";
}

std::string PlayName(const BalanceRow& r) {
  return "stage " + std::to_string(r.stage.id) + " (" + r.stage.name + "), policy " +
         std::string(PolicyName(r.policy)) + ", seed " + std::to_string(r.seed);
}

class Progress {
 public:
  explicit Progress(size_t total) : total_(total), tty_(::isatty(STDERR_FILENO) == 1) {}
  void Done(size_t done) {
    if (tty_) {
      constexpr int kCells = 32;
      const int filled = total_ ? static_cast<int>(done * kCells / total_) : kCells;
      std::string bar(static_cast<size_t>(filled), '#');
      bar.resize(kCells, '.');
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      std::string eta;
      if (done > 0 && done < total_)
        eta = ", about " +
              Clock(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done)) +
              " left";
      std::fprintf(stderr, "\r  [%s] %zu/%zu plays, %s%s   ", bar.c_str(), done, total_,
                   Clock(elapsed).c_str(), eta.c_str());
      if (done == total_) std::fputc('\n', stderr);
      std::fflush(stderr);
      return;
    }
    // Plain lines: a tenth at a time.
    const size_t step = total_ ? (done * 10) / total_ : 10;
    if (step != lastStep_ || done == total_) {
      if (done != lastDone_) std::fprintf(stderr, "balance: %zu/%zu plays\n", done, total_);
      lastStep_ = step;
      lastDone_ = done;
    }
  }
  // A note between bar updates starts on its own line.
  void Note(const std::string& text) {
    std::fprintf(stderr, "%s%s\n", tty_ ? "\n" : "", text.c_str());
  }

 private:
  static std::string Clock(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
  }

  size_t total_;
  bool tty_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  size_t lastStep_ = 0, lastDone_ = 0;
};

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  size_t play = 0;
  std::string received;
  std::chrono::steady_clock::time_point started;
  bool killed = false;  // by the watchdog
};

// SIGINT and SIGTERM: no new plays start, the running ones are told to stop, and the report of
// what was played is still written.
volatile std::sig_atomic_t stopSignal = 0;
void OnStopSignal(int signal) {
  stopSignal = signal;
}

bool WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int RunBalance(const BalanceDef& def) {
  auto refuse = [](const std::string& message) {
    std::fprintf(stderr, "tiptoe balance: %s\n", message.c_str());
    return 2;
  };
  std::string why;
  const std::vector<BalanceStage> stages = ReadBalanceStages(def.contentDir, &why);
  if (stages.empty()) return refuse(why);
  std::vector<int> chosen = def.stages;
  if (chosen.empty())
    for (const BalanceStage& s : stages) chosen.push_back(s.id);
  for (int id : chosen)
    if (id < 1 || id > static_cast<int>(stages.size()))
      return refuse("stage " + std::to_string(id) + " is outside the stages 1-" +
                    std::to_string(stages.size()) + " of the content");
  if (def.seeds < 1) return refuse("--seeds must be at least 1");
  if (def.jobs < 1) return refuse("--jobs must be at least 1");
  if (def.policies.empty()) return refuse("--policies chooses no policy");
  if (def.maxFrames < 1) return refuse("--max-frames must be at least 1");

  std::error_code ec;
  fs::create_directories(def.out, ec);
  const fs::path csvFile = def.out / "balance.csv", svgFile = def.out / "balance.svg";
  if (!fs::is_directory(def.out, ec) || !WriteFile(csvFile, "") || !WriteFile(svgFile, ""))
    return refuse("cannot write the report in " + def.out.string());
  std::string scratch = (fs::temp_directory_path(ec) / "tiptoe-balance-XXXXXX").string();
  if (!::mkdtemp(scratch.data()))
    return refuse("cannot make a scratch directory: " + std::string(std::strerror(errno)));

  // The plays in report order; rows[i] is play i's.
  std::vector<BalancePlay> plays;
  std::vector<BalanceRow> rows;
  for (int id : chosen)
    for (Policy policy : def.policies)
      for (int seed = 1; seed <= def.seeds; ++seed) {
        plays.push_back({id, policy, static_cast<uint32_t>(seed)});
        BalanceRow row;
        row.stage = stages[static_cast<size_t>(id - 1)];
        row.policy = policy;
        row.seed = static_cast<uint32_t>(seed);
        rows.push_back(std::move(row));
      }

  Progress progress(plays.size());
  std::vector<Worker> running;
  size_t next = 0, done = 0, crashed = 0, spawned = 0;
  const auto started = std::chrono::steady_clock::now();
  // Nothing buffered may be written twice, by the parent and by a child.
  std::fflush(stdout);
  std::fflush(stderr);
  stopSignal = 0;
  struct sigaction stop {
  }, previousInt{}, previousTerm{};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, &previousInt);
  ::sigaction(SIGTERM, &stop, &previousTerm);
  bool stopping = false;
  // The frame bound ends every play that runs; this catches one stuck inside a frame. Generous:
  // a sanitizer build on a loaded machine runs a few hundred frames a second.
  const std::chrono::seconds wallLimit(60 + def.maxFrames / 10);
  auto spawn = [&](size_t index) {
    const fs::path playDir = fs::path(scratch) / ("play-" + std::to_string(index));
    int fds[2];
    if (::pipe(fds) != 0) {
      rows[index].killedBy = std::string("no pipe for the worker: ") + std::strerror(errno);
      ++done;
      return;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      rows[index].killedBy = std::string("no worker process: ") + std::strerror(errno);
      ::close(fds[0]);
      ::close(fds[1]);
      ++done;
      return;
    }
    if (pid == 0) {
      ::sigaction(SIGINT, &previousInt, nullptr);
      ::sigaction(SIGTERM, &previousTerm, nullptr);
      ::close(fds[0]);
      for (const Worker& w : running) ::close(w.fd);
      fs::create_directories(playDir, ec);
      // The game's log lines would cut through the progress bar; they stay with the play.
      const int out = ::open((playDir / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close(out);
      }
      if (plays[index].stageId == def.faultStage) std::abort();
      const BalanceRow row = PlayBalanceLevel(def.contentDir, playDir / "data", rows[index].stage,
                                              plays[index], def.maxFrames);
      WriteAll(fds[1], EncodeOutcome(row));
      ::close(fds[1]);
      std::fflush(stdout);
      ::_exit(0);
    }
    ::close(fds[1]);
    ++spawned;
    running.push_back({pid, fds[0], index, {}, std::chrono::steady_clock::now(), false});
  };
  auto finish = [&](Worker& w) {
    ::close(w.fd);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    BalanceRow& row = rows[w.play];
    if (!DecodeOutcome(w.received, row)) {
      row.result = "error";
      row.killedBy = w.killed ? "no end after " + std::to_string(wallLimit.count()) +
                                    " s of real time; the worker was killed"
                              : DescribeStatus(status);
      ++crashed;
      progress.Note("tiptoe balance: the play of " + PlayName(row) + " failed: " + row.killedBy +
                    "; it is an error row");
      // Its output says why; a copy stays beside the report, as the scratch directory goes.
      const fs::path kept = def.out / "crashes";
      fs::create_directories(kept, ec);
      fs::copy_file(fs::path(scratch) / ("play-" + std::to_string(w.play)) / "output.txt",
                    kept / ("stage" + std::to_string(row.stage.id) + "-" +
                            std::string(PolicyName(row.policy)) + "-seed" +
                            std::to_string(row.seed) + ".txt"),
                    fs::copy_options::overwrite_existing, ec);
    }
    fs::remove_all(fs::path(scratch) / ("play-" + std::to_string(w.play)), ec);
    ++done;
  };
  progress.Done(0);
  while (done < plays.size()) {
    if (const int signal = stopSignal; signal != 0 && !stopping) {
      stopping = true;
      for (size_t i = next; i < plays.size(); ++i)
        rows[i].killedBy = "not played: stopped by signal " + std::to_string(signal);
      done += plays.size() - next;
      next = plays.size();
      // A terminal's Ctrl-C reached them already; a SIGTERM to this process alone did not.
      for (const Worker& w : running) ::kill(w.pid, SIGTERM);
      progress.Note("tiptoe balance: stopped by signal " + std::to_string(signal) +
                    "; writing the report of the plays done");
    }
    while (running.size() < static_cast<size_t>(def.jobs) && next < plays.size()) spawn(next++);
    if (running.empty()) continue;
    std::vector<pollfd> polled;
    for (const Worker& w : running) polled.push_back({w.fd, POLLIN, 0});
    const auto now = std::chrono::steady_clock::now();
    for (Worker& w : running)
      if (!w.killed && now - w.started > wallLimit) {
        ::kill(w.pid, SIGKILL);
        w.killed = true;
      }
    if (::poll(polled.data(), polled.size(), 1000) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[512];
      const ssize_t n = ::read(running[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        running[i].received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      finish(running[i]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      progress.Done(done);
    }
  }
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  fs::remove_all(scratch, ec);

  std::string csv = BalanceCsvHeader();
  for (const BalanceRow& row : rows) csv += BalanceCsvRow(row);
  if (!WriteFile(csvFile, csv) || !WriteFile(svgFile, BalanceSvg(rows, def.policies)))
    return refuse("cannot write the report in " + def.out.string());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fputs(BalanceTable(rows, def.policies).c_str(), stdout);
  std::printf("%zu plays in %.1f s with %d jobs (%.0f levels a minute)%s; report in %s\n", spawned,
              seconds, def.jobs, seconds > 0 ? spawned * 60.0 / seconds : 0.0,
              crashed ? (", " + std::to_string(crashed) + " failed plays").c_str() : "",
              def.out.string().c_str());
  std::fflush(stdout);
  return stopping ? 128 + stopSignal : 0;
}

int BalanceArgs::DefaultBalanceJobs() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<int>(std::min(cores, 1024L)) : 1;
}

int RunBalanceCommand(const BalanceArgs& args) {
  auto refuse = [](const std::string& message) {
    std::fprintf(stderr, "tiptoe balance: %s\n", message.c_str());
    return 2;
  };
  if (args.out.empty()) return refuse("--out names no directory");
  if (args.seeds < 1) return refuse("--seeds must be at least 1");
  if (args.jobs < 1) return refuse("--jobs must be at least 1");
  if (args.maxFrames < 1) return refuse("--max-frames must be at least 1");
  std::string why;
  const std::vector<BalanceStage> stages = ReadBalanceStages(args.contentDir, &why);
  if (stages.empty()) return refuse(why);
  const std::optional<std::vector<int>> ids =
      ParseStageSelection(args.stages, static_cast<int>(stages.size()), &why);
  if (!ids) return refuse(why);
  const std::optional<std::vector<Policy>> policies = ParsePolicyList(args.policies, &why);
  if (!policies) return refuse(why);
  BalanceDef def;
  def.contentDir = args.contentDir;
  def.out = args.out;
  def.stages = *ids;
  def.seeds = args.seeds;
  def.policies = *policies;
  def.jobs = args.jobs;
  def.maxFrames = args.maxFrames;
  def.faultStage = args.faultStage;
  return RunBalance(def);
}

}  // namespace app
