// Shuffling, skin sets, stored timestamps, integer lists as text, and UI over world points.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "engine/random/random.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"

using HC::Core::Extensions;
using HC::Core::Utilities;

// Feeds lists, skin sets, numbers and timestamps to the helpers in Extensions and Utilities and
// compares what comes back. There is no fixture, since the helpers are called as plain functions.
// The state the shuffle tests share is the stream of engine::Random, so the test that depends on
// it seeds it again before each reading. The table-driven tests print the failing row's label or
// text, so a new row needs one that tells it apart.
TEST(Shuffle, ListsOfNoneOrOneElementStayAsTheyAre) {
  for (bool engineRandom : {false, true}) {
    std::vector<int> none;
    Extensions::Shuffle(none, engineRandom);
    EXPECT_TRUE(none.empty());
    std::vector<std::string> one = {"only"};
    Extensions::Shuffle(one, engineRandom);
    EXPECT_EQ(one, std::vector<std::string>{"only"});
  }
}

TEST(Shuffle, EveryOrderOfThreeComesUpAndNothingIsLostOrDuplicated) {
  for (bool engineRandom : {false, true}) {
    std::set<std::vector<int>> seen;
    // A fair shuffle misses one given order in all 600 tries with a chance of (5/6)^600, about 1
    // in 10^47, so a missing order means a biased shuffle.
    for (int i = 0; i < 600; ++i) {
      std::vector<int> v = {0, 1, 2};
      Extensions::Shuffle(v, engineRandom);
      // The sort works on a copy, because v must keep its shuffled order for the set of seen
      // orders.
      std::vector<int> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, (std::vector<int>{0, 1, 2}));
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u) << "engineRandom " << engineRandom;
  }
}

TEST(Shuffle, TheEngineStreamIsUsedOnlyWhenAskedFor) {
  auto shuffled = [](bool engineRandom) {
    // Twenty distinct values have about 2.4 * 10^18 orders, so two equal results cannot be put
    // down to chance.
    std::vector<int> v(20);
    std::iota(v.begin(), v.end(), 0);
    Extensions::Shuffle(v, engineRandom);
    return v;
  };
  engine::Random::InitState(7);
  const std::vector<int> first = shuffled(true);
  engine::Random::InitState(7);
  EXPECT_EQ(shuffled(true), first);  // seeded: repeatable

  engine::Random::InitState(7);
  // The first value after seeding with 7 marks the start of the stream. If the unseeded shuffle
  // drew from it, the later Value() would return a further number.
  const float expectedNext = engine::Random::Value();
  engine::Random::InitState(7);
  shuffled(false);
  EXPECT_EQ(engine::Random::Value(), expectedNext);  // the engine's stream was not touched
}

TEST(ForEach, VisitsEveryElementInOrder) {
  std::vector<std::string> seen;
  Extensions::ForEach(std::vector<std::string>{"a", "b", "c"},
                      [&](const std::string& s) { seen.push_back(s); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

namespace {
struct ShopItem {
  std::string name;
  bool unlocked = false;
  friend bool operator==(const ShopItem&, const ShopItem&) = default;
};
}  // namespace

TEST(SkinSet, PartnersStillLockedAreAddedInSetOrderAndOthersAreNot) {
  // The shop lists gloves before cape while the second case's set names cape first, so the result
  // shows which of the two orders is followed.
  const std::vector<ShopItem> shop = {{"hat", false}, {"boots", true}, {"gloves", false},
                                      {"cape", false}};
  auto nameOf = [](const ShopItem& i) { return i.name; };
  auto unlocked = [](const ShopItem& i) { return i.unlocked; };
  const std::vector<ShopItem> given = {{"hat", false}};
  struct Case {
    const char* what;
    std::string skinToFind;
    std::vector<std::string> set;
    std::vector<std::string> expected;
  } cases[] = {
      {"skin not among the given", "cape", {"gloves"}, {"hat"}},
      {"locked partners in set order", "hat", {"cape", "gloves"}, {"hat", "cape", "gloves"}},
      {"unlocked partner left out", "hat", {"boots", "gloves"}, {"hat", "gloves"}},
      {"all partners unlocked", "hat", {"boots"}, {"hat"}},
      {"partner missing from the shop", "hat", {"scarf", "cape"}, {"hat", "cape"}},
  };
  for (const Case& c : cases) {
    std::vector<ShopItem> out =
        Extensions::GetSkinSet(given, c.skinToFind, c.set, shop, nameOf, unlocked);
    std::vector<std::string> names;
    for (const ShopItem& i : out) names.push_back(i.name);
    EXPECT_EQ(names, c.expected) << c.what;
  }
}

TEST(NumbersAsText, ExportAndImportRoundTripWithoutSpacesOrTrailingSeparator) {
  const std::vector<int> numbers = {3, -1, 12};
  EXPECT_EQ(Utilities::ExportNumbersToString(numbers), "3,-1,12");
  EXPECT_EQ(Utilities::ImportNumbersFromString("3,-1,12"), numbers);
  EXPECT_EQ(Utilities::ExportNumbersToString(std::vector<int>{}), "");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus applies.
  EXPECT_EQ(Utilities::ExportNumbersToString(std::vector<int>{-2147483647 - 1, 2147483647}),
            "-2147483648,2147483647");
}

TEST(NumbersAsText, ImportingTextThatIsNotAListOfIntsGivesNone) {
  struct Case {
    const char* text;
    // Text that is no list gives nullopt, not an empty vector. Empty text counts as such, so an
    // exported empty list does not come back as one.
    std::optional<std::vector<int>> expected;
  } cases[] = {
      {"", std::nullopt},
      {"7", std::vector<int>{7}},
      {" 4, 5 ", std::vector<int>{4, 5}},
      {"+4", std::vector<int>{4}},
      {"1,,2", std::nullopt},
      {"1,2,", std::nullopt},
      {"1;2", std::nullopt},
      {"1.5", std::nullopt},
      {"x", std::nullopt},
      {"2147483648", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utilities::ImportNumbersFromString(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Timestamps, AreWrittenWithADecimalPointAndReadBackWithEitherSeparator) {
  const double oneMinuteAgo = Utilities::GetTimestamp() - 60.0;
  std::string written = Utilities::FormatTimestamp(oneMinuteAgo);
  EXPECT_EQ(written.find(','), std::string::npos);
  std::string withComma = written;
  std::replace(withComma.begin(), withComma.end(), '.', ',');
  for (const std::string& text : {written, withComma}) {
    const float passed = Utilities::SecondsPassedFromTimestamp(text);
    // The two seconds of slack cover the time between the clock readings and the rounding to
    // float.
    EXPECT_NEAR(passed, 60.0f, 2.0f) << text;
  }
  // Near 1.7 billion neighbouring floats lie 128 apart, so the quarter second survives only if the
  // value stays a double and its decimals are written out.
  EXPECT_DOUBLE_EQ(std::stod(Utilities::FormatTimestamp(1700000000.25)), 1700000000.25);
}

TEST(Timestamps, TextThatIsNotAFiniteNumberGivesMinusOne) {
  // 1e300 and -1e300 parse, but the seconds since then are far beyond a float.
  for (const char* text : {"", "soon", "12abc", "1.2.3", "nan", "inf", "1e999", "1,2,3", "1e300",
                           "-1e300", "1e39", "-4e38"})
    EXPECT_EQ(Utilities::SecondsPassedFromTimestamp(text), -1.0f) << '"' << text << '"';
}

// UI over world points: a camera at the origin looking down +z and an overlay canvas of the
// default screen; a marker under a panel that is not at the canvas's origin.
class WorldPointUi : public ::testing::Test {
 protected:
  WorldPointUi() {
    engine::GameObject& eye = engine::GameObject::Create("Eye");
    camera = &eye.AddComponent<engine::Camera>();
    canvas = &engine::ui::CreateCanvas("Canvas");
    engine::GameObject& panel = engine::ui::CreateElement("Panel", &canvas->transform());
    panel.GetComponent<engine::ui::RectTransform>()->SetAnchoredPosition({120, -80});
    panel.GetComponent<engine::ui::RectTransform>()->SetSizeDelta({300, 300});
    marker = engine::ui::CreateElement("Marker", &panel.transform())
                 .GetComponent<engine::ui::RectTransform>();
    marker->SetSizeDelta({40, 40});
    engine::ui::UpdateLayout();
  }
  engine::Runtime runtime;
  engine::Camera* camera = nullptr;
  engine::ui::Canvas* canvas = nullptr;
  engine::ui::RectTransform* marker = nullptr;
};

TEST_F(WorldPointUi, ARectangleSitsWhereTheWorldPointIsOnScreenAndNotForAPointBehindTheCamera) {
  for (const engine::Vec3 world : {engine::Vec3(0, 0, 10), engine::Vec3(2, -1.5f, 8),
                                   engine::Vec3(-3, 2, 20)}) {
    SCOPED_TRACE(world.x);
    ASSERT_TRUE(Utilities::AllignRectToWorldPoint(*marker, world, *camera, nullptr));
    const engine::Vec3 screen = camera->WorldToScreenPoint(world);
    const engine::Rect onScreen = marker->ScreenRect();
    EXPECT_NEAR(onScreen.center().x, screen.x, 0.5f);
    EXPECT_NEAR(onScreen.center().y, screen.y, 0.5f);
    // The canvas's own point for it is the same spot, counted from the canvas's origin.
    const std::optional<engine::Vec2> p =
        Utilities::WorldToCanvasPoint(*canvas, world, *camera, nullptr);
    ASSERT_TRUE(p);
    const auto* canvasRect = canvas->gameObject().GetComponent<engine::ui::RectTransform>();
    const engine::Vec3 inCanvas =
        canvasRect->transform().worldToLocalMatrix() *
        engine::Vec4(marker->transform().position(), 1.0f);
    EXPECT_NEAR(p->x, inCanvas.x, 0.5f);
    EXPECT_NEAR(p->y, inCanvas.y, 0.5f);
  }
  const engine::Vec3 before = marker->transform().localPosition();
  EXPECT_FALSE(Utilities::AllignRectToWorldPoint(*marker, {0, 0, -5}, *camera, nullptr));
  EXPECT_EQ(marker->transform().localPosition(), before);
  EXPECT_FALSE(Utilities::WorldToCanvasPoint(*canvas, {0, 0, -5}, *camera, nullptr));
}
