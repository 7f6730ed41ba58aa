// Level progress, XP and leagues: the pack's stages and the rank bar on the start screen, the
// league track and its players on the finish screen, the saved XP.
//
// [SECTION] Index
//   Content ........ ranks and leagues from "Game/Leagues.json", the league badges
//   UIProgress ..... the row of points
//   UIXP ........... the rank bar and its fill
//   SavedXP ........ "XP" and "Rank"
//   Leagues ........ UILeaguesProgress
//   Building ....... the start screen's row and bar, the finish screen's track and players
//   InstallProgress  the widgets in every game scene, the XP of a level's end, the track's feed
#include <algorithm>
#include <map>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/time/time.h"
#include "game/core/content_internal.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

using rewards_internal::Real;

tween::Tween FadeImage(eu::Image& image, float to, float duration) {
  engine::Ref<eu::Image> ref(&image);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&image.gameObject());
}

void SetImageAlpha(eu::Image& image, float a) {
  Color c = image.color();
  c.a = a;
  image.SetColor(c);
}

void Opaque(eu::Image& image, float alpha = 1.0f) { image.SetColor(Color(1, 1, 1, alpha)); }

void StopTweens(engine::Transform& t) {
  tween::Kill(&t);
  tween::Kill(&t.gameObject());
}

std::string Whole(float v) { return std::to_string(static_cast<long long>(std::lround(v))); }

std::shared_ptr<ProgressContent> gContent;  // loaded on first use
int gShownXP = -1;  // the XP the rank bar last showed in this process; -1: none yet

}  // namespace

// [SECTION] Content
int ProgressContent::XPToLeave(int rank) const {
  const int64_t need = int64_t(rankStepXP) * std::max(rank, 0) + rankBaseXP;
  return static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(need, rankMaxXP), 1, INT_MAX));
}

int ProgressContent::RankOf(int64_t totalXP) const {
  int rank = 0;
  int64_t left = std::max<int64_t>(totalXP, 0);
  // Past the rank where the need stops growing, the rest is one division.
  while (left >= XPToLeave(rank)) {
    if (XPToLeave(rank) >= rankMaxXP) {
      const int64_t more = left / rankMaxXP;
      return static_cast<int>(std::min<int64_t>(rank + more, INT_MAX));
    }
    left -= XPToLeave(rank);
    ++rank;
  }
  return rank;
}

int64_t ProgressContent::XPBefore(int rank) const {
  int64_t total = 0;
  for (int r = 0; r < rank; ++r) {
    if (XPToLeave(r) >= rankMaxXP) return total + int64_t(rankMaxXP) * (rank - r);
    total += XPToLeave(r);
  }
  return total;
}

namespace {

std::vector<LeagueContent> DefaultLeagues() {
  using ui_internal::Hex;
  return {{"WOOD", Hex(0xC58B52), Hex(0x7A4E26)},     {"BRONZE", Hex(0xE08A4F), Hex(0x8E4A1F)},
          {"SILVER", Hex(0xC9D3E0), Hex(0x6F7C92)},   {"GOLD", Hex(0xFFC531), Hex(0xB7791F)},
          {"EMERALD", Hex(0x3DDC97), Hex(0x16865A)}};
}

}  // namespace

bool LoadProgressContent(std::string_view resource, ProgressContent& out) {
  using namespace content_internal;  // NOLINT: the readers read best unqualified
  ProgressContent read;
  read.leagues = DefaultLeagues();
  const std::string file = std::string(resource) + ".json";
  Problems p("REWARDS", file);
  std::optional<json> doc = LoadFile(resource, p);
  if (!doc) {
    out = std::move(read);
    return false;
  }
  ProgressContent c = read;
  auto positive = [&](const json& v, const std::string& path, int& field) {
    int x = 0;
    if (!ReadInt(v, path, p, x)) return;
    if (x < 1) return p.Add(path, "must be at least 1, got " + std::to_string(x));
    field = x;
  };
  ReadObject(
      *doc, "", p,
      {
          {"rankBaseXP", [&](const json& v, const std::string& f) { positive(v, f, c.rankBaseXP); }},
          {"rankStepXP",
           [&](const json& v, const std::string& f) {
             int x = 0;
             if (!ReadInt(v, f, p, x)) return;
             if (x < 0) return p.Add(f, "cannot be negative, got " + std::to_string(x));
             c.rankStepXP = x;
           }},
          {"rankMaxXP", [&](const json& v, const std::string& f) { positive(v, f, c.rankMaxXP); }},
          {"stagesInLeague",
           [&](const json& v, const std::string& f) {
             if (!v.is_array() || v.empty())
               return p.Add(f, Got("a non-empty list of league sizes", v));
             std::vector<int> sizes;
             for (size_t i = 0; i < v.size(); ++i) {
               int x = 0;
               const std::string at = Indexed(f, i);
               if (!ReadInt(v[i], at, p, x)) return;
               // A size of 0 never ends the league count; more than the points has none to show.
               if (x < 1 || x > ProgressContent::kMaxLeagueSize)
                 return p.Add(at, "a league has 1 to " +
                                      std::to_string(ProgressContent::kMaxLeagueSize) +
                                      " levels, got " + std::to_string(x));
               sizes.push_back(x);
             }
             c.stagesInLeague = std::move(sizes);
           },
           true},
          {"leagues",
           [&](const json& v, const std::string& f) {
             if (!v.is_array() || v.empty()) return p.Add(f, Got("a non-empty list of leagues", v));
             std::vector<LeagueContent> leagues;
             for (size_t i = 0; i < v.size(); ++i) {
               LeagueContent league;
               const std::string at = Indexed(f, i);
               const int before = p.count();
               ReadObject(v[i], at, p,
                          {{"name",
                            [&](const json& x, const std::string& k) {
                              ReadString(x, k, p, league.name);
                            },
                            true},
                           {"color",
                            [&](const json& x, const std::string& k) {
                              ReadColor(x, k, p, league.color);
                            },
                            true},
                           {"accent", [&](const json& x, const std::string& k) {
                              ReadColor(x, k, p, league.accent);
                            }}});
               if (p.count() != before) return;
               leagues.push_back(std::move(league));
             }
             c.leagues = std::move(leagues);
           },
           true},
      });
  if (c.rankMaxXP < c.rankBaseXP) {
    p.Add("rankMaxXP", "is below rankBaseXP; the ranks keep their defaults");
    c.rankBaseXP = read.rankBaseXP;
    c.rankStepXP = read.rankStepXP;
    c.rankMaxXP = read.rankMaxXP;
  }
  out = std::move(c);
  return !p.Any();
}

const ProgressContent& LevelProgressContent() {
  if (!gContent) {
    gContent = std::make_shared<ProgressContent>();
    if (content_internal::FileExists(ProgressContent::kResource)) {
      LoadProgressContent(ProgressContent::kResource, *gContent);
    } else {
      engine::Log(std::string("REWARDS: no ") + ProgressContent::kResource +
                  ".json; the ranks and leagues keep their defaults");
      gContent->leagues = DefaultLeagues();
    }
  }
  return *gContent;
}

std::shared_ptr<eu::Sprite> LeaguePicture(const LeagueContent& league, int index) {
  using namespace ui_internal;  // NOLINT: the raster helpers read best unqualified
  const int tier = std::clamp(index, 0, 4) + 1;
  const Color face = league.color;
  const Color rim = league.accent;
  // Drawn once a process for each look: every level's finish screen has the track.
  static std::map<std::string, std::shared_ptr<eu::Sprite>> drawn;
  std::string key = league.name + "_" + std::to_string(tier);
  for (float v : {face.r, face.g, face.b, face.a, rim.r, rim.g, rim.b, rim.a})
    key += "_" + std::to_string(v);
  std::shared_ptr<eu::Sprite>& sprite = drawn[key];
  if (sprite) return sprite;
  return sprite = Rasterise(
      160, 176,
      [face, rim, tier](float x, float y) {
        // A shield: a rounded top over a point, with one chevron per tier of the cycle.
        const std::vector<Vec2> shield{{80, 6}, {150, 70}, {150, 168}, {10, 168}, {10, 70}};
        const float outer = std::min(SdPolygon(x, y, shield), SdBox(x, y, 80, 140, 70, 30, 18));
        Color c = WithCoverage(Darker(rim, 0.8f), Smooth(outer));
        c = Over(c, WithCoverage(rim, Smooth(outer + 5)));
        const float inner = outer + 14;
        const Color top = Over(face, Color(1, 1, 1, 0.25f));
        c = Over(c, WithCoverage(y > 100 ? top : face, Smooth(inner)));
        float marks = 1e9f;
        for (int i = 0; i < tier; ++i) {
          const float cy = 128 - 20.0f * static_cast<float>(i) - (tier > 3 ? 0 : 10);
          marks = std::min(marks, SdCapsule(x, y, 52, cy + 10, 80, cy - 6, 6));
          marks = std::min(marks, SdCapsule(x, y, 80, cy - 6, 108, cy + 10, 6));
        }
        c = Over(c, WithCoverage(Color(1, 1, 1, 0.95f), Smooth(marks)));
        return Over(c, WithCoverage(Darker(rim, 0.9f), Smooth(std::abs(marks) - 1.5f) * 0.5f));
      },
      "League_" + league.name + "_" + std::to_string(index));
}

// [SECTION] UIProgress
float UIProgress::CurrentProgress() const {
  if (points.empty() || maxPoints <= 0) return 0;
  return static_cast<float>(currentProgress) / static_cast<float>(maxPoints);
}

void UIProgress::StopPoint(const ProgressPoint& point) {
  eu::Image* image = point.progressPoint.Get();
  if (!image) return;
  StopTweens(image->transform());
  if (engine::Transform* container = image->transform().parent()) {
    StopTweens(*container);
    container->SetLocalScale(Vec3(1.0f));
  }
  image->transform().SetLocalScale(Vec3(1.0f));
}

void UIProgress::RefreshText(float value) {
  if (eu::Text* text = progressText.Get()) text->SetText(Whole(value * 100.0f) + "%");
}

void UIProgress::Initialize(int progress, int totalPoints,
                            const std::vector<std::shared_ptr<eu::Sprite>>* icons) {
  const int available = static_cast<int>(points.size());
  if (totalPoints > available || totalPoints < 0) {
    engine::Log("REWARDS: a progress row of " + std::to_string(totalPoints) + " points has " +
                std::to_string(available) + "; it shows " +
                std::to_string(std::clamp(totalPoints, 0, available)));
    totalPoints = std::clamp(totalPoints, 0, available);
  }
  for (const ProgressPoint& point : points) {
    if (eu::Image* image = point.progressPoint.Get()) {
      StopPoint(point);
      image->SetColor(Color(1, 1, 1, 0));
      if (engine::Transform* container = image->transform().parent())
        container->gameObject().SetActive(false);
    }
    if (eu::Image* icon = point.progressPointIcon.Get()) icon->transform().SetLocalScale(Vec3(1.0f));
  }
  maxPoints = totalPoints;
  for (int i = 0; i < totalPoints; ++i) {
    const ProgressPoint& point = points[static_cast<size_t>(i)];
    if (eu::Image* icon = point.progressPointIcon.Get())
      if (icons && i < static_cast<int>(icons->size())) icon->SetSprite((*icons)[static_cast<size_t>(i)]);
    if (eu::Image* image = point.progressPoint.Get())
      if (engine::Transform* container = image->transform().parent())
        container->gameObject().SetActive(true);
  }
  if (currentPoint) {
    if (eu::Image* image = currentPoint->progressPoint.Get()) image->SetSprite(completeSprite);
    StopPoint(*currentPoint);
  }
  if (totalPoints == 0) {
    currentProgress = 0;
    if (progressSlider) progressSlider->SetValueWithoutNotify(0);
    RefreshText(0);
    return;
  }
  if (progress < 0 || progress >= totalPoints) {
    engine::Log("REWARDS: progress point " + std::to_string(progress) + " is outside 0.." +
                std::to_string(totalPoints - 1) + "; the row shows the nearest");
    progress = std::clamp(progress, 0, totalPoints - 1);
  }
  for (int i = 0; i <= progress; ++i) {
    const ProgressPoint& point = points[static_cast<size_t>(i)];
    if (eu::Image* image = point.progressPoint.Get()) {
      Opaque(*image);
      if (i < progress) image->SetSprite(completeSprite);
    }
    if (i == progress) continue;
    if (eu::Image* icon = point.progressPointIcon.Get()) {
      icon->SetSprite(completeIcon);
      icon->transform().SetLocalScale(Vec3(completeScale));
    }
  }
  const ProgressPoint& current = points[static_cast<size_t>(progress)];
  if (eu::Image* image = current.progressPoint.Get()) {
    image->SetSprite(currentSprite);
    if (currentPointFadeAnimation)
      Real(FadeImage(*image, 0, 1.2f).SetEase(tween::Ease::Linear).SetLoops(-1, tween::LoopType::Yoyo));
    if (engine::Transform* container = image->transform().parent())
      Real(tween::Scale(*container, 1.35f, 0.6f).SetEase(tween::Ease::InOutSine).SetTarget(container));
  }
  currentProgress = progress;
  if (eu::Slider* slider = progressSlider.Get()) {
    slider->SetValueWithoutNotify(CurrentProgress());
    RefreshText(CurrentProgress());
  }
}

void UIProgress::ProgressToNext(bool withSlider) {
  if (currentProgress < 0 || currentProgress >= maxPoints ||
      currentProgress >= static_cast<int>(points.size()))
    return;
  const ProgressPoint done = points[static_cast<size_t>(currentProgress)];
  StopPoint(done);
  if (eu::Image* image = done.progressPoint.Get()) {
    image->SetSprite(completeSprite);
    image->SetColor(Color(1, 1, 1, 0));
    Real(FadeImage(*image, 1, 0.15f));
  }
  if (eu::Image* icon = done.progressPointIcon.Get()) {
    engine::Transform& t = icon->transform();
    StopTweens(t);
    engine::Ref<eu::Image> ref(icon);
    std::shared_ptr<eu::Sprite> sprite = completeIcon;
    const float scale = completeScale;
    Real(tween::Scale(t, 0.0f, 0.35f).SetTarget(&t));
    tween::DelayedCall(0.4f, tween::Action(icon, [ref, sprite, scale] {
                         if (eu::Image* i = ref.Get()) {
                           i->SetSprite(sprite);
                           Real(tween::Scale(i->transform(), scale, 0.35f).SetTarget(&i->transform()));
                         }
                       }),
                       true);
  }
  if (currentProgress + 1 < maxPoints) {
    const ProgressPoint next = points[static_cast<size_t>(currentProgress + 1)];
    if (eu::Image* image = next.progressPoint.Get()) {
      engine::Ref<eu::Image> ref(image);
      engine::Ref<UIProgress> self(this);
      tween::DelayedCall(1.0f, tween::Action(image, [ref, self] {
                           eu::Image* i = ref.Get();
                           UIProgress* row = self.Get();
                           if (!i || !row) return;
                           i->SetSprite(row->currentSprite);
                           if (row->currentPointFadeAnimation)
                             Real(FadeImage(*i, 1, 0.6f)
                                      .SetEase(tween::Ease::Linear)
                                      .SetLoops(-1, tween::LoopType::Yoyo));
                           if (engine::Transform* container = i->transform().parent())
                             Real(tween::Scale(*container, 1.1f, 0.6f)
                                      .SetEase(tween::Ease::InOutSine)
                                      .SetTarget(container));
                         }),
                         true);
    }
    currentPoint = done;
  }
  ++currentProgress;
  if (withSlider) MoveProgress(CurrentProgress());
}

void UIProgress::MoveProgress(float progress) {
  eu::Slider* slider = progressSlider.Get();
  if (!slider) return;
  progress = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  StopTweens(slider->transform());
  engine::Ref<eu::Slider> ref(slider);
  engine::Ref<UIProgress> self(this);
  const float distance = std::abs(progress - slider->value());
  if (distance <= 0) {
    RefreshText(progress);
    return;
  }
  Real(tween::To([ref] { return ref ? ref->value() : 0.0f; },
                 [ref, self](const float& v) {
                   if (ref) ref->SetValueWithoutNotify(v);
                   if (UIProgress* row = self.Get()) row->RefreshText(v);
                 },
                 progress, distance / 0.5f)
           .SetEase(tween::Ease::InOutSine)
           .SetTarget(&slider->transform()));
}

void UIProgress::OnDestroy() {
  for (const ProgressPoint& point : points) StopPoint(point);
  if (eu::Slider* slider = progressSlider.Get()) StopTweens(slider->transform());
}

// [SECTION] UIXP
float UIXP::value() const { return slider ? slider->value() : 0.0f; }

float UIXP::maximum() const { return slider ? slider->maxValue : 0.0f; }

void UIXP::SetMaximum(int rank) {
  if (eu::Slider* s = slider.Get())
    s->maxValue = static_cast<float>(std::max(LevelProgressContent().XPToLeave(rank), 0));
}

void UIXP::RefreshTexts() {
  if (eu::Text* t = currentLevelText.Get()) t->SetText(std::to_string(currentRank));
  if (eu::Text* t = nextLevelText.Get())
    t->SetText(currentRank < INT_MAX ? std::to_string(currentRank + 1) : std::to_string(currentRank));
  if (eu::Text* t = rankXPText.Get()) t->SetText(Whole(value()) + "/" + Whole(maximum()));
}

void UIXP::Initialize(float myXP, int myRank) {
  if (myRank < 0) {
    engine::Log("REWARDS: rank " + std::to_string(myRank) + " shown as 0");
    myRank = 0;
  }
  if (!std::isfinite(myXP) || myXP < 0) myXP = 0;
  filling_ = false;
  currentRank = myRank;
  SetMaximum(myRank);
  if (eu::Slider* s = slider.Get()) {
    s->minValue = 0;
    s->SetValueWithoutNotify(myXP);
  }
  RefreshTexts();
}

void UIXP::SetXP(float XP, float delay) {
  if (!std::isfinite(XP) || XP < 0) {
    engine::Log("REWARDS: an XP fill of " + std::to_string(XP) + " adds nothing");
    XP = 0;
  }
  filling_ = true;
  wait_ = std::isfinite(delay) ? std::max(delay, 0.0f) : 0.0f;
  remaining_ = XP;
  speed_ = XP / kFillSeconds;
  sinceHaptic_ = 0;
}

void UIXP::Update() {
  if (!filling_) return;
  float dt = engine::Time::DeltaTime();
  if (wait_ > 0) {
    wait_ -= dt;
    if (wait_ > 0) return;
    dt = -wait_;  // what is left of this frame fills
    wait_ = 0;
  }
  eu::Slider* s = slider.Get();
  const float step = std::min(remaining_, dt * speed_);
  remaining_ -= step;
  float v = (s ? s->value() : 0.0f) + step;
  sinceHaptic_ += dt;
  if (sinceHaptic_ > kHapticEvery) {
    sinceHaptic_ = 0;
    PlayHaptic(HapticPulse::Light);
  }
  // A bar that was already full (its value clamps at the maximum) ranks up at once.
  if (s && std::lround(v) >= std::lround(s->maxValue)) {
    v = 0;  // what went past the maximum in this frame is dropped
    if (currentRank < INT_MAX) ++currentRank;
    SetMaximum(currentRank);
    PlayHaptic(HapticPulse::Medium);
    onRankUp.Raise(currentRank);
  }
  if (s) s->SetValueWithoutNotify(v);
  RefreshTexts();
  if (remaining_ <= 0) {
    filling_ = false;
    remaining_ = 0;
    onLevelUP.Raise(currentRank, value());
    RefreshTexts();
  }
}

// [SECTION] SavedXP
namespace {

// The int under `key`, or nothing (logged) when another kind is stored there.
std::optional<int> SavedInt(const char* key) {
  if (!engine::Prefs::HasKey(key)) return 0;
  const int32_t low = engine::Prefs::GetInt(key, INT32_MIN);
  const int32_t high = engine::Prefs::GetInt(key, INT32_MAX);
  if (low != high) return std::nullopt;
  return low;
}

}  // namespace

SavedXP SavedXP::Load() {
  SavedXP saved;
  const ProgressContent& content = LevelProgressContent();
  std::optional<int> xp = SavedInt(kXPKey);
  if (!xp) {
    engine::Log("REWARDS: the saved \"XP\" is not an integer; read as 0");
    xp = 0;
  } else if (*xp < 0 || *xp > kMaxXP) {
    const int fixed = std::clamp(*xp, 0, kMaxXP);
    engine::Log("REWARDS: the saved \"XP\" " + std::to_string(*xp) + " is outside 0.." +
                std::to_string(kMaxXP) + "; read as " + std::to_string(fixed));
    xp = fixed;
  }
  saved.xp = *xp;
  saved.rank = content.RankOf(saved.xp);
  // The rank is what the XP reaches; a saved one that disagrees is damage.
  std::optional<int> rank = SavedInt(kRankKey);
  if (engine::Prefs::HasKey(kRankKey) && (!rank || *rank != saved.rank))
    engine::Log("REWARDS: the saved \"Rank\" " +
                (rank ? std::to_string(*rank) : std::string("is not an integer and")) +
                " does not match " + std::to_string(saved.xp) + " XP; read as " +
                std::to_string(saved.rank));
  return saved;
}

void SavedXP::Save() const {
  engine::Prefs::SetInt(kXPKey, std::clamp(xp, 0, kMaxXP));
  engine::Prefs::SetInt(kRankKey, LevelProgressContent().RankOf(std::clamp(xp, 0, kMaxXP)));
}

void SavedXP::Add(int amount) {
  xp = static_cast<int>(std::clamp<int64_t>(int64_t(xp) + std::max(amount, 0), 0, kMaxXP));
  rank = LevelProgressContent().RankOf(xp);
}

int SavedXP::ForResult(bool won, bool botWon) {
  if (!won) return kFailXP;
  return botWon ? kBotWinXP : kWinXP;
}

// [SECTION] Leagues
int UILeaguesProgress::GetLevelInLeague(int lvl, int* leagueOut) const {
  int64_t n = int64_t(std::max(lvl, 0)) + 1;
  int passed = 0;
  if (stagesInLeague.empty()) {
    if (leagueOut) *leagueOut = 0;
    return static_cast<int>(n);
  }
  size_t i = 0;
  for (;;) {
    const int size = std::max(stagesInLeague[i], 1);  // a size of 0 would never end
    if (size >= n) break;
    // On the last size, the rest is one division.
    if (i + 1 == stagesInLeague.size()) {
      const int64_t more = (n - 1) / size;
      passed += static_cast<int>(more);
      n -= more * size;
      break;
    }
    n -= size;
    ++passed;
    ++i;
  }
  if (leagueOut) *leagueOut = passed;
  return static_cast<int>(n);
}

void UILeaguesProgress::StopPoint(eu::Image& point) {
  StopTweens(point.transform());
  if (engine::Transform* container = point.transform().parent()) {
    StopTweens(*container);
    container->SetLocalScale(Vec3(1.0f));
  }
}

void UILeaguesProgress::InitializeUI(int currentLevel) {
  if (currentLevel < 0) {
    engine::Log("REWARDS: league level " + std::to_string(currentLevel) + " shown as 0");
    currentLevel = 0;
  }
  for (const auto& p : levelsPointsFill)
    if (eu::Image* image = p.Get()) SetImageAlpha(*image, 0);
  if (eu::Image* last = currentLevelImage.Get()) {
    last->SetSprite(completeSprite);
    StopPoint(*last);
    last->transform().SetLocalScale(Vec3(1.0f));
  }
  currentLevelImage = nullptr;
  for (const auto& label : shownLabels_)
    if (GameObject* go = label.Get()) engine::Destroy(go);
  shownLabels_.clear();
  if (eu::Text* t = levelText.Get()) t->SetText("LEVEL " + std::to_string(int64_t(currentLevel) + 1));
  int passed = 0;
  level = GetLevelInLeague(currentLevel, &passed);
  const size_t sizeIndex = stagesInLeague.empty()
                               ? 0
                               : std::min(static_cast<size_t>(passed), stagesInLeague.size() - 1);
  int size = stagesInLeague.empty() ? level : std::max(stagesInLeague[sizeIndex], 1);
  const int points = static_cast<int>(levelsPointsFill.size());
  if (size > points) {
    engine::Log("REWARDS: league " + std::to_string(passed) + " has " + std::to_string(size) +
                " levels and the track " + std::to_string(points) + " points");
    size = points;
  }
  level = std::min(level, size);
  LevelNumbersInCurrentLeague.clear();
  const int first = currentLevel - level + 1;
  for (int i = 0; i < size; ++i) LevelNumbersInCurrentLeague.push_back(first + i);
  for (int i = 0; i < points; ++i)
    if (eu::Image* image = levelsPointsFill[static_cast<size_t>(i)].Get())
      if (engine::Transform* container = image->transform().parent())
        container->gameObject().SetActive(i < size);
  // Each call places the track anew: the league is this level's, not a sum over calls.
  const int pictures = static_cast<int>(stageSkins.size());
  league = passed;
  loops = 0;
  if (pictures > 0 && league > pictures - 1) {
    loops = league / pictures;
    league -= loops * pictures;
  }
  if (pictures > 0) {
    if (eu::Image* img = currentSkin.Get()) img->SetSprite(stageSkins[static_cast<size_t>(league)]);
    if (eu::Image* img = nextSkin.Get())
      img->SetSprite(stageSkins[static_cast<size_t>((league + 1) % pictures)]);
  }
  if (eu::Text* t = leagueText.Get())
    t->SetText(league < static_cast<int>(stageSkinNames.size())
                   ? stageSkinNames[static_cast<size_t>(league)]
                   : std::string());
  for (const auto& marker : keysDone)
    if (eu::Image* m = marker.Get()) {
      StopTweens(m->transform());
      m->transform().SetLocalScale(Vec3(0.0f));
    }
  for (int i = 1; i <= level; ++i) {
    if (eu::Image* image = levelsPointsFill[static_cast<size_t>(i - 1)].Get()) {
      Opaque(*image);
      image->SetSprite(completeSprite);
    }
    for (size_t k = 0; k < kKeyLevels.size() && k < keysDone.size(); ++k)
      if (i == kKeyLevels[k] + 1)
        if (eu::Image* m = keysDone[k].Get()) m->transform().SetLocalScale(Vec3(1.0f));
  }
  if (level >= 1)
    if (eu::Image* image = levelsPointsFill[static_cast<size_t>(level - 1)].Get()) {
      image->SetSprite(currentSprite);
      SetImageAlpha(*image, 0.5f);
      Real(FadeImage(*image, 1, 0.3f).SetEase(tween::Ease::Linear).SetLoops(-1, tween::LoopType::Yoyo));
      if (engine::Transform* container = image->transform().parent())
        Real(tween::Scale(*container, 1.1f, 0.3f)
                 .SetEase(tween::Ease::OutSine)
                 .SetLoops(-1, tween::LoopType::Yoyo)
                 .SetTarget(container));
      currentLevelImage = image;
    }
}

void UILeaguesProgress::ProgressTo() {
  eu::Image* current = currentLevelImage.Get();
  if (!current) return;
  StopPoint(*current);
  current->SetSprite(completeSprite);
  SetImageAlpha(*current, 0);
  Real(FadeImage(*current, 1, 0.35f).SetDelay(0.5f));
  const int size = static_cast<int>(LevelNumbersInCurrentLeague.size());
  for (size_t k = 0; k < kKeyLevels.size() && k < keysDone.size(); ++k)
    if (level == kKeyLevels[k])
      if (eu::Image* m = keysDone[k].Get())
        Real(tween::Scale(m->transform(), 1.0f, 0.4f)
                 .SetEase(tween::Ease::OutBack)
                 .SetDelay(0.5f)
                 .SetTarget(&m->transform()));
  currentLevelImage = nullptr;
  if (level < size && level < static_cast<int>(levelsPointsFill.size())) {
    if (eu::Image* next = levelsPointsFill[static_cast<size_t>(level)].Get()) {
      engine::Ref<eu::Image> ref(next);
      engine::Ref<UILeaguesProgress> self(this);
      tween::DelayedCall(1.0f, tween::Action(next, [ref, self] {
                           eu::Image* i = ref.Get();
                           UILeaguesProgress* track = self.Get();
                           if (!i || !track) return;
                           i->SetSprite(track->currentSprite);
                           Real(FadeImage(*i, 1, 0.6f)
                                    .SetEase(tween::Ease::Linear)
                                    .SetLoops(-1, tween::LoopType::Yoyo));
                           if (engine::Transform* container = i->transform().parent())
                             Real(tween::Scale(*container, 1.1f, 0.6f)
                                      .SetEase(tween::Ease::InOutSine)
                                      .SetLoops(-1, tween::LoopType::Yoyo)
                                      .SetTarget(container));
                         }),
                         true);
      currentLevelImage = next;
    }
  }
  ++level;
}

eu::RectTransform* UILeaguesProgress::ShowLabelAt(int labelID, int lvl) {
  if (labelID < 0 || labelID >= static_cast<int>(labels.size()) || lvl < 1 ||
      lvl > static_cast<int>(levelsPointsFill.size())) {
    engine::Log("REWARDS: no label " + std::to_string(labelID) + " at league level " +
                std::to_string(lvl));
    return nullptr;
  }
  eu::RectTransform* tpl = labels[static_cast<size_t>(labelID)].Get();
  eu::Image* point = levelsPointsFill[static_cast<size_t>(lvl - 1)].Get();
  engine::Transform* container = point ? point->transform().parent() : nullptr;
  engine::Transform* row = container ? container->parent() : nullptr;
  if (!tpl || !row) return nullptr;
  if (eu::LayoutGroup* group = layout.Get()) group->ForceRebuild();
  GameObject* clone = engine::Instantiate(tpl->gameObject(), row);
  if (!clone) return nullptr;
  if (!clone->GetComponent<eu::LayoutElement>()) clone->AddComponent<eu::LayoutElement>();
  clone->GetComponent<eu::LayoutElement>()->ignoreLayout = true;
  clone->SetActive(true);
  eu::RectTransform* rect = clone->GetComponent<eu::RectTransform>();
  const eu::RectTransform* at = container->gameObject().GetComponent<eu::RectTransform>();
  // The layout places its children by their anchors: the label takes the point's.
  if (rect && at) {
    rect->SetAnchors(at->anchorMin(), at->anchorMax());
    rect->SetPivot(at->pivot());
    rect->SetAnchoredPosition(at->anchoredPosition() + Vec2(0, 25));
  }
  shownLabels_.emplace_back(clone);
  return rect;
}

void UILeaguesProgress::OnDestroy() {
  for (const auto& p : levelsPointsFill)
    if (eu::Image* image = p.Get()) StopPoint(*image);
  for (const auto& m : keysDone)
    if (eu::Image* image = m.Get()) StopTweens(image->transform());
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified
using HC::Core::User;

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);

// The pack's stages and the rank bar on the start screen.
struct StartWidgets {
  UIProgress* progress = nullptr;
  UIXP* xp = nullptr;
};

StartWidgets BuildStartProgress(Transform* c) {
  StartWidgets out;
  // The pack: a row of dots over the level pill, on a soft dark strip.
  GameObject& pack = Element("PackProgress", c, kTop, Vec2(0, -214), Vec2(620, 64));
  AddImage(pack, Pill(), Hex(0x140F26, 0.38f)).raycastTarget = false;
  GameObject& row = Element("Row", &pack.transform(), kCenter, Vec2(0), Vec2(580, 64));
  auto& h = row.AddComponent<eu::HorizontalLayoutGroup>();
  h.spacing = 8;
  h.childAlignment = eu::Alignment::Center;
  h.childForceExpandWidth = false;
  h.childForceExpandHeight = false;
  auto& progress = pack.AddComponent<UIProgress>();
  progress.currentSprite = Disc();
  progress.completeSprite = Disc();
  progress.completeScale = 1.0f;
  for (int i = 0; i < 12; ++i) {
    GameObject& slot = Element("Point" + std::to_string(i), &row.transform(), kCenter, Vec2(0),
                               Vec2(40));
    AddImage(slot, Disc(), Hex(0xFFFFFF, 0.28f)).raycastTarget = false;
    eu::Image& fill = ImageAt("Fill", &slot.transform(), kCenter, Vec2(0), Vec2(34), Disc(),
                              Color(1, 1, 1, 0));
    fill.raycastTarget = false;
    fill.SetTint(palette::kGold);
    slot.SetActive(false);
    // No icons: the stages of a pack are alike.
    progress.points.push_back({&fill, nullptr});
  }
  out.progress = &progress;

  // The rank bar under PLAY: this rank's badge, the bar with its XP, the next rank's badge.
  GameObject& bar = Element("RankBar", c, kBottom, Vec2(0, 140), Vec2(760, 96));
  AddImage(bar, Pill(), Hex(0x140F26, 0.45f)).raycastTarget = false;
  auto& xp = bar.AddComponent<UIXP>();
  BarParts track = MakeBar("XPBar", &bar.transform(), kCenter, Vec2(0), Vec2(500, 44),
                           Hex(0xFFFFFF, 0.25f), palette::kSky);
  track.slider->interactable = false;
  xp.slider = track.slider;
  xp.rankXPText = &ShadowLabel("XP", &track.slider->transform(), "0/500", kCenter, Vec2(0, 2),
                               Vec2(500, 44), 30, palette::kWhite);
  for (int side = 0; side < 2; ++side) {
    const bool now = side == 0;
    const float x = now ? -312.0f : 312.0f;
    ImageAt(now ? "RankShadow" : "NextRankShadow", &bar.transform(), kCenter, Vec2(x, -4),
            Vec2(now ? 92 : 76), Disc(), Darker(now ? palette::kGold : palette::kGrey, 0.7f))
        .raycastTarget = false;
    eu::Image& badge = ImageAt(now ? "Rank" : "NextRank", &bar.transform(), kCenter, Vec2(x, 0),
                               Vec2(now ? 92 : 76), Disc(), now ? palette::kGold : palette::kGrey);
    badge.raycastTarget = false;
    eu::Text& number = Label("Number", &badge.transform(), "0", kCenter, Vec2(0, 2),
                             Vec2(90, 60), now ? 44 : 34, now ? palette::kInk : palette::kWhite);
    (now ? xp.currentLevelText : xp.nextLevelText) = &number;
  }
  out.xp = &xp;
  return out;
}

// The league track over the finish card's skin bar, with the league's players beside it.
// The screen's group sits in `slot` (the finish card's place for it) so that it stands where the
// card's layout puts it and goes with the card; without a slot, in the middle of the screen.
UILeaguesProgress& BuildLeagues(Transform* canvas, Transform* slot, int points) {
  UILeaguesProgress* made = nullptr;
  if (slot) {
    GameObject& root = Stretched("UILeaguesProgress", canvas);
    made = &root.AddComponent<UILeaguesProgress>();
    GameObject& group = Stretched("LeaguesProgress", slot);
    made->canvas = &group.AddComponent<eu::CanvasGroup>();
    group.SetActive(false);
  } else {
    made = &MakeScreen<UILeaguesProgress>("UILeaguesProgress", canvas);
  }
  UILeaguesProgress& screen = *made;
  screen.canvas->blocksRaycasts = false;
  Transform* c = ContentOf(screen);
  GameObject& panel = Element("Track", c, kCenter, Vec2(0), Vec2(820, 200));
  AddImage(panel, Rounded(), palette::kPanelSoft).raycastTarget = false;
  Transform* p = &panel.transform();
  screen.currentSkin = &ImageAt("League", p, Vec2(0, 0.5f), Vec2(62, 22), Vec2(84, 92), nullptr,
                                palette::kWhite);
  screen.currentSkin->raycastTarget = false;
  screen.currentSkin->preserveAspect = true;
  screen.nextSkin = &ImageAt("NextLeague", p, Vec2(1, 0.5f), Vec2(-58, 22), Vec2(64, 70), nullptr,
                             Hex(0xFFFFFF, 0.6f));
  screen.nextSkin->raycastTarget = false;
  screen.nextSkin->preserveAspect = true;
  screen.leagueText = &Label("LeagueName", p, "", Vec2(0, 1), Vec2(110, -24), Vec2(200, 36), 26,
                             palette::kPurple);
  screen.levelText = &Label("Level", p, "LEVEL 1", kTop, Vec2(0, -18), Vec2(300, 36), 28,
                            palette::kInk);
  GameObject& row = Element("Points", p, kCenter, Vec2(4, 6), Vec2(600, 60));
  auto& h = row.AddComponent<eu::HorizontalLayoutGroup>();
  h.spacing = 4;
  h.childAlignment = eu::Alignment::Center;
  h.childForceExpandWidth = false;
  h.childForceExpandHeight = false;
  screen.layout = &h;
  const float size = std::clamp(560.0f / static_cast<float>(std::max(points, 1)) - 4.0f, 14.0f, 44.0f);
  for (int i = 0; i < points; ++i) {
    GameObject& slot = Element("Point" + std::to_string(i), &row.transform(), kCenter, Vec2(0),
                               Vec2(size));
    AddImage(slot, Disc(), Hex(0xD8CFF0)).raycastTarget = false;
    eu::Image& fill = ImageAt("Fill", &slot.transform(), kCenter, Vec2(0), Vec2(size - 6), Disc(),
                              Color(1, 1, 1, 0));
    fill.raycastTarget = false;
    fill.SetTint(palette::kPurple);
    slot.SetActive(false);
    screen.levelsPointsFill.emplace_back(&fill);
  }
  // The key markers above the 5th, 10th and 14th points.
  for (int level : UILeaguesProgress::kKeyLevels) {
    if (level > points) break;
    eu::Image* fill = screen.levelsPointsFill[static_cast<size_t>(level - 1)].Get();
    eu::Image& key = ImageAt("KeyDone", fill->transform().parent(), kCenter, Vec2(0, 28),
                             Vec2(32), KeyIcon(), palette::kWhite);
    key.raycastTarget = false;
    key.transform().SetLocalScale(Vec3(0.0f));
    screen.keysDone.emplace_back(&key);
  }
  // The label over the level being played.
  GameObject& you = Element("YouLabel", &row.transform(), kCenter, Vec2(0), Vec2(70, 28));
  AddImage(you, Pill(), palette::kSky).raycastTarget = false;
  Label("Text", &you.transform(), "YOU", kCenter, Vec2(0, 1), Vec2(70, 28), 18, palette::kWhite);
  you.AddComponent<eu::LayoutElement>().ignoreLayout = true;
  you.SetActive(false);
  screen.labels.emplace_back(&RectOf(you));
  screen.currentSprite = Disc();
  screen.completeSprite = Disc();
  const ProgressContent& content = LevelProgressContent();
  screen.stagesInLeague = content.stagesInLeague;
  for (size_t i = 0; i < content.leagues.size(); ++i) {
    screen.stageSkins.push_back(LeaguePicture(content.leagues[i], static_cast<int>(i)));
    screen.stageSkinNames.push_back(content.leagues[i].name);
  }
  return screen;
}

// The players of the league: the player and three bots, from the nickname lists.
UIPlayersList& BuildPlayers(UILeaguesProgress& track) {
  Transform* c = ContentOf(track);
  GameObject& list = Element("Players", c, kBottom, Vec2(0, 36), Vec2(800, 48));
  auto& players = list.AddComponent<UIPlayersList>();
  players.playerColor = palette::kSky;
  players.listContainer = &RectOf(list);
  auto& h = list.AddComponent<eu::HorizontalLayoutGroup>();
  h.spacing = 10;
  h.childAlignment = eu::Alignment::Center;
  h.childForceExpandWidth = false;
  h.childForceExpandHeight = false;
  players.pictures = track.stageSkins;
  return players;
}

void FillPlayers(UIPlayersList& players, int leagueIndex) {
  eu::RectTransform* container = players.listContainer.Get();
  if (!container) return;
  std::vector<std::string> names;
  if (const UserData* wallet = UserData::instance.Get()) names.push_back(wallet->nickname);
  else names.emplace_back("Player");
  std::vector<std::string> all;
  if (HC::Core::Names* n = HC::Core::Names::instance.Get()) all = n->GetAllNames();
  for (int i = 0; i < 3; ++i) {
    std::string bot = HC::Core::Names::PickBotNickname(all, "Bot");
    std::erase(all, bot);
    names.push_back(bot);
  }
  const std::shared_ptr<eu::Sprite> picture =
      players.pictures.empty()
          ? nullptr
          : players.pictures[static_cast<size_t>(leagueIndex) % players.pictures.size()];
  for (size_t i = 0; i < names.size(); ++i) {
    const bool you = i == 0;
    GameObject& row = Element("Player" + std::to_string(i), &container->transform(), kCenter,
                              Vec2(0), Vec2(188, 44));
    AddImage(row, Pill(), you ? players.playerColor : Hex(0x140F26, 0.45f)).raycastTarget = false;
    ImageAt("Picture", &row.transform(), Vec2(0, 0.5f), Vec2(26, 0), Vec2(32, 36), picture,
            palette::kWhite)
        .raycastTarget = false;
    Label("Name", &row.transform(), names[i], kCenter, Vec2(18, 0), Vec2(140, 44), 22,
          palette::kWhite);
  }
}

// The scene's XP: awarded at the level's end, written with every save.
class ProgressWiring : public engine::ComponentT<ProgressWiring> {
 public:
  SavedXP saved;
  bool awarded = false;

  void Awake() override { saved = SavedXP::Load(); }
  void Start() override {
    User* user = User::instance.Get();
    if (!user || subscribed_) return;
    subscribed_ = true;
    user->onApplicationSaved.Add(engine::Callback<>(this, [this] { saved.Save(); }));
    user->onGameFinished.Add(engine::Callback<>(this, [this] {
      const GameManager* game = GameManager::instance.Get();
      Award(SavedXP::ForResult(true, game && game->botWinned));
    }));
    // A fail pays kFailXP, nothing: it leaves the level open for a revive and its win.
  }

 private:
  void Award(int amount) {
    if (awarded) return;  // one result per level
    awarded = true;
    saved.Add(amount);
    saved.Save();
  }
  bool subscribed_ = false;
};

void AddProgress(engine::Scene& scene) {
  if (scene.Find("UILeaguesProgress")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  UIStart* start = manager ? manager->GetModuleDirect<UIStart>() : nullptr;
  if (!canvas || !start || !start->canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no level progress");
    return;
  }
  BuildStartProgress(ContentOf(*start));
  const ProgressContent& content = LevelProgressContent();
  int points = 1;
  for (int size : content.stagesInLeague) points = std::max(points, size);
  const UIFinish* finish = manager->GetModuleDirect<UIFinish>();
  const UISkinProgress* skinBar = finish ? finish->skinProgress.Get() : nullptr;
  engine::Transform* card = skinBar ? skinBar->transform().parent() : nullptr;
  UILeaguesProgress& track =
      BuildLeagues(&canvas->transform(), card ? card->Find("LeaguesSlot") : nullptr, points);
  BuildPlayers(track);
  track.gameObject().AddComponent<ProgressWiring>();
  // Over the finish screen, under what follows it.
  const UIScreen* below = manager->GetModuleDirect<UIFailed>();
  manager->AddModule(track, below);
}

// The start screen's displays, once the stage is built.
void InitializeStart() {
  UIManager* manager = UIManager::instance.Get();
  UIStart* start = manager ? manager->GetModuleDirect<UIStart>() : nullptr;
  if (!start || !start->canvas) return;
  GameObject& content = start->canvas->gameObject();
  if (UIProgress* row = content.GetComponentInChildren<UIProgress>(true)) {
    const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
    const int pack = stages ? stages->currentPackID() : -1;
    if (stages && pack >= 0 && pack < static_cast<int>(stages->stagesPacks.size())) {
      const int total = static_cast<int>(stages->stagesPacks[static_cast<size_t>(pack)].stageData.size());
      row->Initialize(HC::Core::StageManager::currentStageNumberInPack, total);
    } else {
      row->Initialize(0, 0);
    }
  }
  if (UIXP* bar = content.GetComponentInChildren<UIXP>(true)) {
    const ProgressContent& c = LevelProgressContent();
    const SavedXP saved = SavedXP::Load();
    // The XP of the level just played fills in; the first start of a run shows it as it is.
    if (gShownXP < 0 || gShownXP > saved.xp) gShownXP = saved.xp;
    const int shownRank = c.RankOf(gShownXP);
    bar->Initialize(static_cast<float>(gShownXP - c.XPBefore(shownRank)), shownRank);
    if (saved.xp > gShownXP) bar->SetXP(static_cast<float>(saved.xp - gShownXP), 0.8f);
    gShownXP = saved.xp;
  }
}

// The track on the finish screen: the level just played in its league; a win completes it.
void ShowLeagues() {
  UILeaguesProgress* track = UIManager::GetModule<UILeaguesProgress>();
  if (!track) return;
  const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
  const int won = stages ? std::max(stages->currentStageID() - 1, 0) : 0;
  track->Show();
  track->InitializeUI(won);
  // The track's widgets are in its group, which stands on the finish card.
  UIPlayersList* players =
      track->canvas ? track->canvas->gameObject().GetComponentInChildren<UIPlayersList>(true)
                    : nullptr;
  if (players) {
    if (eu::RectTransform* list = players->listContainer.Get())
      for (int i = list->transform().childCount() - 1; i >= 0; --i)
        engine::Destroy(&list->transform().GetChild(i)->gameObject());
    FillPlayers(*players, track->league);
  }
  const GameManager* game = GameManager::instance.Get();
  if (stages && stages->currentStageComplete() && !(game && game->botWinned)) track->ProgressTo();
  // The player stands at the level to play next (the league's last after its last is won).
  track->ShowLabelAt(0, std::min<int>(track->level,
                                      static_cast<int>(track->LevelNumbersInCurrentLeague.size())));
}

}  // namespace

void InstallProgress() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddProgress(scene);
  };
  hooks.preloadShop = [previous = hooks.preloadShop](int stageNumber) {
    if (previous) previous(stageNumber);
    InitializeStart();
  };
  hooks.showFinishScreen = [previous = hooks.showFinishScreen] {
    if (previous) previous();
    ShowLeagues();
  };
}

void ResetProgressStatics() {
  gContent.reset();
  gShownXP = -1;
}

}  // namespace rewards_internal

}  // namespace tiptoe
