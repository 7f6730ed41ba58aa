// Loading and checking the game's content: settings, stage packs, database names.
//
// The problems and the typed readers are shared with the shop's catalogue (content_internal.h).
//
// [SECTION] Index
//   Settings .. Game/Settings.json
//   Stages .... Game/Stages.json and its packs; every stage template is loaded once to check it
//   Database .. Game/Database.json (optional)
#include <cmath>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "game/core/content_internal.h"
#include "game/core/core.h"

namespace tiptoe {

namespace {

using json = nlohmann::json;
using namespace content_internal;

// Every problem of the core's files is logged with this prefix.
constexpr const char* kPrefix = "CORE";

// Reads the game's JSON files into GameContent and refuses a file that has a problem. LoadContent
// sets the content directory and runs the settings, stages and database loaders, carrying on after
// a failure so that one run reports on all three. A loader fills a local value through ReadObject,
// which hands each known key to a small reader; the readers report to a shared Problems object,
// and the local value moves to the caller's output only if nothing was reported. Checking goes
// beyond the JSON: stage templates and object templates are loaded too, which is why the directory
// is set first.
constexpr const char* kSettingsName = "Game/Settings";
constexpr const char* kStagesName = "Game/Stages";
constexpr const char* kDatabaseName = "Game/Database";
constexpr std::string_view kResourcesPart = "Resources/";
constexpr std::string_view kTemplateExt = ".json";

// [SECTION] Settings
bool LoadSettings(Settings& out) {
  Problems p(kPrefix, std::string(kSettingsName) + ".json");
  std::optional<json> doc = LoadFile(kSettingsName, p);
  if (!doc) return false;
  Settings s;
  auto positive = [&](float& field) {
    return [&p, &field](const json& v, const std::string& path) {
      float f = 0;
      if (!ReadFloat(v, path, p, f)) return;
      if (f <= 0) p.Add(path, Got("a number above 0", v));
      else field = f;
    };
  };
  auto number = [&](float& field) {
    return [&p, &field](const json& v, const std::string& path) { ReadFloat(v, path, p, field); };
  };
  auto flag = [&](bool& field) {
    return [&p, &field](const json& v, const std::string& path) { ReadBool(v, path, p, field); };
  };
  ReadObject(
      *doc, "", p,
      {
          {"isDebug", flag(s.isDebug)},
          {"gameURL",
           [&](const json& v, const std::string& path) {
             std::string url;
             if (!ReadString(v, path, p, url)) return;
             // Opened in the player's browser: only web pages.
             if (!url.empty() && url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
               p.Add(path, Got("an http:// or https:// address", v));
             else
               s.gameURL = url;
           }},
          {"speed", positive(s.speed)},
          {"animationBaseSpeed",
           [&](const json& v, const std::string& path) {
             float f = 0;
             if (!ReadFloat(v, path, p, f)) return;
             if (f < 0) p.Add(path, Got("a number of at least 0", v));
             else s.animationBaseSpeed = f;
           }},
          {"enableBot", flag(s.enableBot)},
          {"enableUpgrades", flag(s.enableUpgrades)},
          {"flipToysSide", flag(s.flipToysSide)},
          {"speedForEverySpeedLevel", number(s.speedForEverySpeedLevel)},
          {"itemCountForSpeedLevelUP", positive(s.itemCountForSpeedLevelUP)},
          {"speedLevelDecreaseTime", positive(s.speedLevelDecreaseTime)},
          {"maxSpeedLevel",
           [&](const json& v, const std::string& path) {
             int n = 0;
             if (!ReadInt(v, path, p, n)) return;
             if (n < 1) p.Add(path, Got("a whole number of at least 1", v));
             else s.maxSpeedLevel = n;
           }},
          {"speedLevelProgressColors",
           [&](const json& v, const std::string& path) {
             if (!v.is_array()) return p.Add(path, Got("an array", v));
             s.speedLevelProgressColors.clear();
             for (size_t i = 0; i < v.size(); ++i) {
               engine::Color c;
               if (ReadColor(v[i], Indexed(path, i), p, c)) s.speedLevelProgressColors.push_back(c);
             }
           }},
          {"skyboxes",
           [&](const json& v, const std::string& path) {
             if (!v.is_array()) return p.Add(path, Got("an array", v));
             s.skyboxes.clear();
             for (size_t i = 0; i < v.size(); ++i) {
               std::string name;
               if (!ReadString(v[i], Indexed(path, i), p, name)) continue;
               if (name.empty()) p.Add(Indexed(path, i), "a sky name cannot be empty");
               else s.skyboxes.push_back(std::move(name));
             }
           }},
          {"presets",
           [&](const json& v, const std::string& path) {
             if (!v.is_array() || v.empty()) return p.Add(path, Got("a list of camera presets", v));
             s.presets.clear();
             for (size_t i = 0; i < v.size(); ++i) {
               CameraPreset preset;
               const std::string at = Indexed(path, i);
               ReadObject(v[i], at, p,
                          {{"offset",
                            [&](const json& x, const std::string& f) {
                              ReadVec3(x, f, p, preset.offset);
                            }},
                           {"eulerOffset",
                            [&](const json& x, const std::string& f) {
                              ReadVec3(x, f, p, preset.eulerOffset);
                            }},
                           {"swapItems", [&](const json& x, const std::string& f) {
                              ReadBool(x, f, p, preset.swapItems);
                            }}});
               s.presets.push_back(preset);
             }
           }},
      });
  if (p.Any()) return false;
  out = std::move(s);
  return true;
}

// [SECTION] Stages
// A stage entry's template must load and carry a Stage at its root, so that a bad entry is found
// now and not when the player reaches it.
void CheckStageTemplate(const std::string& path, const std::string& field, Problems& p) {
  // Stops at the first failure, since each check needs the result of the one before it, so a path
  // adds at most one problem.
  std::optional<std::string> name = StageResourceName(path);
  if (!name) {
    p.Add(field, "\"" + path + "\" is not like \"Resources/<name>.json\"");
    return;
  }
  engine::GameObject* tpl = engine::Resources::Load(*name);
  if (!tpl) {
    p.Add(field, "the stage template \"" + *name + "\" does not load");
    return;
  }
  if (!tpl->GetComponent<Stage>())
    p.Add(field, "the stage template \"" + *name + "\" has no Stage component at its root");
}

bool LoadPack(std::string_view packName, StagesPackData& out) {
  Problems p(kPrefix, std::string(packName) + ".json");
  std::optional<json> doc = LoadFile(packName, p);
  if (!doc) return false;
  StagesPackData pack;
  ReadObject(*doc, "", p,
             {
                 {"name", [&](const json& v, const std::string& path) {
                    ReadString(v, path, p, pack.name);
                  }, true},
                 {"stageData",
                  [&](const json& v, const std::string& path) {
                    if (!v.is_array()) return p.Add(path, Got("an array", v));
                    for (size_t i = 0; i < v.size(); ++i) {
                      const std::string at = Indexed(path, i);
                      StageData e;
                      ReadObject(
                          v[i], at, p,
                          {
                              {"eventsNumber", [&](const json& x, const std::string& f) {
                                 ReadInt(x, f, p, e.eventsNumber);
                               }},
                              {"exludeFromLoop", [&](const json& x, const std::string& f) {
                                 ReadBool(x, f, p, e.exludeFromLoop);
                               }},
                              {"exludeFromCount", [&](const json& x, const std::string& f) {
                                 ReadBool(x, f, p, e.exludeFromCount);
                               }},
                              {"exludeFromShuffle", [&](const json& x, const std::string& f) {
                                 ReadBool(x, f, p, e.exludeFromShuffle);
                               }},
                              {"path", [&](const json& x, const std::string& f) {
                                 if (ReadString(x, f, p, e.path)) CheckStageTemplate(e.path, f, p);
                               }, true},
                          });
                      pack.stageData.push_back(std::move(e));
                    }
                  },
                  true},
             });
  if (p.Any()) return false;
  out = std::move(pack);
  return true;
}

bool LoadStages(OutType& outType, std::vector<StagesPackData>& packs) {
  const std::string file = std::string(kStagesName) + ".json";
  Problems p(kPrefix, file);
  std::optional<json> doc = LoadFile(kStagesName, p);
  if (!doc) return false;
  OutType type = OutType::Mix;
  std::vector<std::string> names;
  ReadObject(*doc, "", p,
             {
                 {"outType",
                  [&](const json& v, const std::string& path) {
                    if (v == "Mix") type = OutType::Mix;
                    else if (v == "Repeat") type = OutType::Repeat;
                    else p.Add(path, Got("\"Mix\" or \"Repeat\"", v));
                  }},
                 {"packs",
                  [&](const json& v, const std::string& path) {
                    if (!v.is_array()) return p.Add(path, Got("an array", v));
                    for (size_t i = 0; i < v.size(); ++i) {
                      std::string name;
                      if (ReadString(v[i], Indexed(path, i), p, name)) names.push_back(name);
                    }
                  },
                  true},
             });
  if (p.Any()) return false;
  std::vector<StagesPackData> loaded;
  bool ok = true;
  for (const std::string& name : names) {
    StagesPackData pack;
    if (LoadPack(name, pack)) loaded.push_back(std::move(pack));
    else ok = false;
  }
  if (!ok) {
    p.Add("packs", "a pack was refused (see above); no stages are loaded");
    return false;
  }
  bool loopable = false;
  for (const StagesPackData& pack : loaded)
    for (const StageData& e : pack.stageData) loopable = loopable || !e.exludeFromLoop;
  if (!loopable) {
    p.Add("packs", "no stage is left for the loop: every stage is flagged exludeFromLoop (or "
                   "there is none); no stages are loaded");
    return false;
  }
  outType = type;
  packs = std::move(loaded);
  return true;
}

// [SECTION] Database
bool LoadDatabase(DatabaseContent& out) {
  if (!FileExists(kDatabaseName)) return true;  // optional
  Problems p(kPrefix, std::string(kDatabaseName) + ".json");
  std::optional<json> doc = LoadFile(kDatabaseName, p);
  if (!doc) return false;
  DatabaseContent db;
  auto names = [&](std::map<std::string, std::string>& field, bool templates) {
    return [&p, &field, templates](const json& v, const std::string& path) {
      if (!v.is_object()) return p.Add(path, Got("an object of names", v));
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::string resource;
        const std::string at = Join(path, it.key());
        if (!ReadString(it.value(), at, p, resource)) continue;
        if (templates && !engine::Resources::Load(resource)) {
          p.Add(at, "the template \"" + resource + "\" does not load");
          continue;
        }
        field[it.key()] = resource;
      }
    };
  };
  ReadObject(*doc, "", p,
             {
                 {"objectTemplates", names(db.objectTemplates, true)},
                 {"effects", names(db.effects, false)},
                 {"sprites", names(db.sprites, false)},
                 {"textures", names(db.textures, false)},
                 {"materials", names(db.materials, false)},
             });
  if (p.Any()) return false;
  out = std::move(db);
  return true;
}

}  // namespace

// Takes what lies between the first "Resources/" and the closing ".json":
// "Assets/Resources/Stages/One.json" gives "Stages/One".
std::optional<std::string> StageResourceName(std::string_view path) {
  const size_t at = path.find(kResourcesPart);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(at + kResourcesPart.size());
  // The length test comes first, so the subtraction after it cannot wrap around; with <= it also
  // refuses a bare ".json", whose name would be empty.
  if (rest.size() <= kTemplateExt.size() ||
      rest.substr(rest.size() - kTemplateExt.size()) != kTemplateExt)
    return std::nullopt;
  rest.remove_suffix(kTemplateExt.size());
  return std::string(rest);
}

bool LoadContent(const std::filesystem::path& dir, GameContent& out) {
  RegisterCoreComponents();
  engine::Resources::SetContentDir(dir);
  // Old content is dropped before loading. A part that fails stays at its defaults, while parts
  // that passed are filled in even when the result is false.
  out = GameContent{};
  out.dir = dir;
  bool ok = LoadSettings(out.settings);
  // The call stands left of &&, so it runs even if ok is already false; the other way round, a
  // settings problem would hide the problems of the stages.
  ok = LoadStages(out.outType, out.stagesPacks) && ok;
  ok = LoadDatabase(out.database) && ok;
  return ok;
}

}  // namespace tiptoe
