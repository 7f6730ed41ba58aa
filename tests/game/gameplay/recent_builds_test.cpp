// The keys and the short memory behind the builds kept between levels: a key tells apart any two
// sets of values a build could differ by, and the builds kept are the last few used.
#include "game/gameplay/recent_builds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/runtime/runtime.h"

namespace {

using tiptoe::recent_builds::Key;
using tiptoe::recent_builds::Recent;

class Piece : public engine::ComponentT<Piece> {
 public:
  float size = 1;
  int count = 3;
  bool on = true;
  std::string label = "ab";
  std::vector<engine::Vec3> points{{0, 1, 2}};
  engine::Ref<engine::Transform> target;
  void VisitFields(engine::FieldVisitor& v) override {
    v.Field("size", size);
    v.Field("count", count);
    v.Field("on", on);
    v.Field("label", label);
    v.Field("points", points);
    v.Field("target", target);
  }
};

std::string KeyOf(Piece& p) {
  return Key().Fields(p).bytes();
}

TEST(RecentBuilds, AKeyChangesWithEveryValueFieldToTheLastBitButNotWithReferences) {
  engine::Runtime runtime;
  engine::GameObject& go = engine::GameObject::Create("Piece");
  Piece& piece = go.AddComponent<Piece>();
  const std::string plain = KeyOf(piece);
  EXPECT_EQ(KeyOf(piece), plain);

  struct Case {
    const char* what;
    void (*change)(Piece&);
  };
  const Case cases[] = {
      {"a float one bit up", [](Piece& p) { p.size = std::nextafter(1.0f, 2.0f); }},
      {"an int", [](Piece& p) { p.count = 4; }},
      {"a bool", [](Piece& p) { p.on = false; }},
      {"a string", [](Piece& p) { p.label = "ac"; }},
      {"a list element", [](Piece& p) { p.points[0].z = -2; }},
      {"a longer list", [](Piece& p) { p.points.resize(2); }},
      {"an empty list", [](Piece& p) { p.points.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::GameObject& other = engine::GameObject::Create("Other");
    Piece& changed = other.AddComponent<Piece>();
    c.change(changed);
    EXPECT_NE(KeyOf(changed), plain);
  }

  // Zero and minus zero build alike but are kept apart: a miss, never a wrong build.
  EXPECT_NE(Key().Bytes(0.0f).bytes(), Key().Bytes(-0.0f).bytes());
  // Texts carry their length, so where one ends is part of the key.
  EXPECT_NE(Key().Text("ab").Text("c").bytes(), Key().Text("a").Text("bc").bytes());

  piece.target = &go.transform();
  EXPECT_EQ(KeyOf(piece), plain);
}

TEST(RecentBuilds, TheLeastRecentlyUsedBuildIsDroppedPastTheCapacity) {
  Recent<int> recent(3);
  EXPECT_EQ(recent.Find("a"), nullptr);
  EXPECT_EQ(recent.Keep("a", 1), 1);
  recent.Keep("b", 2);
  recent.Keep("c", 3);
  ASSERT_NE(recent.Find("a"), nullptr);  // now the most recent
  EXPECT_EQ(*recent.Find("a"), 1);
  recent.Keep("d", 4);
  EXPECT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent.Find("b"), nullptr);
  for (const char* kept : {"a", "c", "d"}) EXPECT_NE(recent.Find(kept), nullptr) << kept;
  recent.Clear();
  EXPECT_EQ(recent.size(), 0u);
  EXPECT_EQ(recent.Find("a"), nullptr);
}

}  // namespace
