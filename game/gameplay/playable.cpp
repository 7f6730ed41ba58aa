// Whether the loaded content can be played to an end: what the loaders accept as well formed can
// still make a level that never finishes, and a player would only see a hand that never arrives.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/base/base.h"
#include "engine/physics/physics.h"
#include "engine/resources/resources.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/interactives.h"

namespace tiptoe {

namespace {

constexpr const char* kPrefix = "GAMEPLAY: ";
constexpr const char* kDatabaseFile = "Game/Database.json";
constexpr const char* kPlayerHandTemplate = "player_hand";
constexpr const char* kFinishName = "Finish";
constexpr const char* kFloorLayer = "Floor";
// The hand finds its floor with a short ray down from its ground point: the floor's top must lie
// about where the start point is.
constexpr float kFloorAbove = 0.5f;
constexpr float kFloorBelow = 1.5f;
// PlayerHand walks speed / 10 a physics step, times its level's factor (levels 1 to 3).
constexpr int kSpeedLevels = 3;

// One line per problem, up to a point: a bad speed would otherwise repeat for every stage.
int g_lines = 0;
void Report(const std::string& line) {
  constexpr int kMaxLines = 12;
  if (++g_lines <= kMaxLines)
    engine::Log(line);
  else if (g_lines == kMaxLines + 1)
    engine::Log(std::string(kPrefix) + "more problems not shown");
}

engine::GameObject* FindNamed(engine::Transform& t, std::string_view name) {
  for (int i = 0; i < t.childCount(); ++i) {
    engine::Transform* child = t.GetChild(i);
    if (child->gameObject().name() == name) return &child->gameObject();
    if (engine::GameObject* found = FindNamed(*child, name)) return found;
  }
  return nullptr;
}

template <class F>
void ForEachObject(engine::GameObject& go, const F& f) {
  f(go);
  engine::Transform& t = go.transform();
  for (int i = 0; i < t.childCount(); ++i) ForEachObject(t.GetChild(i)->gameObject(), f);
}

std::string Metres(float m) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f m", static_cast<double>(m));
  return buf;
}

// The longest step the player's hand takes, or a problem with the settings.
float LongestStep(const Settings& s, bool& ok) {
  float factor = 0;
  for (int level = 1; level <= kSpeedLevels; ++level) {
    const float f = 1.0f + s.speedForEverySpeedLevel * static_cast<float>(level - 1);
    if (!(f > 0)) {
      Report(std::string(kPrefix) +
             "Game/Settings.json: speedForEverySpeedLevel: the hand would stand still at "
             "speed level " +
             std::to_string(level) + "; no level could be finished");
      ok = false;
    }
    factor = std::max(factor, f);
  }
  return s.speed / 10.0f * factor;
}

bool CheckPlayerHand(const DatabaseContent& db) {
  const auto it = db.objectTemplates.find(kPlayerHandTemplate);
  if (it == db.objectTemplates.end()) {
    Report(std::string(kPrefix) + kDatabaseFile + ": objectTemplates." + kPlayerHandTemplate +
           ": no template is named (is the file missing?); no level can be played without "
           "the player's hand");
    return false;
  }
  engine::GameObject* tpl = engine::Resources::Load(it->second);
  if (!tpl || !tpl->GetComponentInChildren<PlayerHand>(true)) {
    Report(std::string(kPrefix) + kDatabaseFile + ": objectTemplates." + kPlayerHandTemplate +
           ": the template \"" + it->second + "\" " +
           (tpl ? "has no PlayerHand" : "does not load") + "; no level can be played");
    return false;
  }
  return true;
}

// One line per problem of one stage template; `where` is the pack entry that names it.
bool CheckStage(const std::string& name, const std::string& where, float longestStep) {
  engine::GameObject* root = engine::Resources::Load(name);
  const std::string head = std::string(kPrefix) + name + ".json (" + where + "): ";
  if (!root) return false;  // the stage list refused it already
  Stage* stage = root->GetComponent<Stage>();
  if (!stage) return false;
  bool ok = true;
  const engine::Transform* startPoint = stage->playerStartPoint.Get();
  const engine::Transform& start = startPoint ? *startPoint : root->transform();
  const engine::Vec3 from = start.position();

  // The floor under the start.
  const int floor = engine::Layers::NameToLayer(kFloorLayer);
  bool grounded = false;
  ForEachObject(*root, [&](engine::GameObject& go) {
    if (grounded || go.layer() != floor) return;
    for (const auto& c : go.components()) {
      auto* collider = dynamic_cast<engine::Collider*>(c.get());
      if (!collider || collider->isTrigger()) continue;
      const engine::WorldBounds b = collider->bounds();
      if (from.x >= b.min.x && from.x <= b.max.x && from.z >= b.min.z && from.z <= b.max.z &&
          b.max.y <= from.y + kFloorAbove && b.max.y >= from.y - kFloorBelow)
        grounded = true;
    }
  });
  if (!grounded) {
    Report(head +
           "no floor under the start point: the hand would fall (a solid collider on "
           "the Floor layer must lie just below it)");
    ok = false;
  }

  // The finish ahead, and deep enough that the fastest hand cannot step over it.
  engine::GameObject* finish = FindNamed(root->transform(), kFinishName);
  engine::Collider* trigger = nullptr;
  if (finish && finish->GetComponent<Finish>()) {
    for (const auto& c : finish->components()) {
      auto* collider = dynamic_cast<engine::Collider*>(c.get());
      if (collider && collider->isTrigger()) trigger = collider;
    }
  }
  if (!trigger) {
    Report(head +
           "no finish: an object named \"Finish\" with a Finish and a trigger "
           "collider is needed, or the level could never be won");
    return false;
  }
  const engine::WorldBounds b = trigger->bounds();
  const engine::Vec3 forward = start.forward();
  const float ahead = glm::dot(b.center() - from, forward);
  if (!(ahead > 0)) {
    Report(head + "the finish is not ahead of the start point; the hand walks away from it");
    ok = false;
  }
  const engine::Vec3 size = b.size();
  const float depth =
      std::abs(forward.x) * size.x + std::abs(forward.y) * size.y + std::abs(forward.z) * size.z;
  if (longestStep > depth) {
    Report(head + "the finish is " + Metres(depth) + " deep, but the fastest hand moves " +
           Metres(longestStep) +
           " a physics step and would pass through it (lower the "
           "speed in Game/Settings.json or deepen the finish)");
    ok = false;
  }
  return ok;
}

}  // namespace

bool CheckContentPlayable(const GameContent& content) {
  g_lines = 0;
  bool ok = true;
  const float step = LongestStep(content.settings, ok);
  ok = CheckPlayerHand(content.database) && ok;
  for (const StagesPackData& pack : content.stagesPacks) {
    for (size_t i = 0; i < pack.stageData.size(); ++i) {
      const std::optional<std::string> name = StageResourceName(pack.stageData[i].path);
      if (!name) continue;
      const std::string where = pack.name + " stageData[" + std::to_string(i) + "]";
      ok = CheckStage(*name, where, step) && ok;
    }
  }
  return ok;
}

}  // namespace tiptoe
