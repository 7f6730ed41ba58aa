#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "test_support.h"

using engine::Color;
using engine::Component;
using engine::GameObject;
using engine::Quat;
using engine::Ref;
using engine::SceneManager;
using engine::Transform;
using engine::Vec3;
using testsupport::LogCapture;
namespace fs = std::filesystem;

// [SECTION] Test components
namespace {

constexpr double kFrame = 1.0 / 60.0;

enum class Mode { Idle, Patrol, Chase };
// The argument only selects the overload. Names match values by position, so Chase, third in the
// array, is value 2, and the array must follow the order of the enum. It is static because the
// returned span does not own it.
std::span<const std::string_view> EnumNames(Mode) {
  static constexpr std::array<std::string_view, 3> kNames = {"Idle", "Patrol", "Chase"};
  return kNames;
}
enum class Rank { Low, High };  // no names: loads from its integer value

// Counts its callbacks, which lets a test tell a sleeping template from a live copy. It declares
// no fields, so a file cannot set the counts.
class Marker : public engine::ComponentT<Marker> {
 public:
  int awakes = 0;
  int updates = 0;
  void Awake() override { ++awakes; }
  void Update() override { ++updates; }
};

// Has a member for each kind of value a template can set, among them lists, enums and references
// to objects and components. The initial values matter, because tests expect them wherever a file
// leaves a field out.
class Turret : public engine::ComponentT<Turret> {
 public:
  float speed = 1.0f;
  int ammo = 10;
  std::string label = "turret";
  Vec3 offset{0.0f};
  Color tint = Color::White();
  Mode mode = Mode::Idle;
  Rank rank = Rank::Low;
  bool armed = false;
  double range = 5.0;
  Quat facing{1, 0, 0, 0};
  std::vector<float> weights;
  std::vector<Vec3> path;
  Ref<GameObject> target;
  Ref<Turret> partner;
  Ref<Component> part;
  Ref<Transform> pivot;
  std::vector<Ref<GameObject>> waypoints;
  int awakes = 0;

  void Awake() override { ++awakes; }
  // The strings are the keys that a file uses under "fields", and they also appear in the expected
  // error lines, so renaming one breaks both. A member that is not visited, such as awakes, cannot
  // be set from a file.
  void VisitFields(engine::FieldVisitor& v) override {
    v.Field("speed", speed);
    v.Field("ammo", ammo);
    v.Field("label", label);
    v.Field("offset", offset);
    v.Field("tint", tint);
    v.Field("mode", mode);
    v.Field("rank", rank);
    v.Field("armed", armed);
    v.Field("range", range);
    v.Field("facing", facing);
    v.Field("weights", weights);
    v.Field("path", path);
    v.Field("target", target);
    v.Field("partner", partner);
    v.Field("part", part);
    v.Field("pivot", pivot);
    v.Field("waypoints", waypoints);
  }
};

// Holds a template the way a spawner does, through a declared field.
class Spawner : public engine::ComponentT<Spawner> {
 public:
  Ref<GameObject> prefab;
  void VisitFields(engine::FieldVisitor& v) override { v.Field("prefab", prefab); }
};

// Stays unregistered, so that its type name can be checked to be empty.
class Unlisted : public engine::ComponentT<Unlisted> {};
// Only used to claim names that other types already hold.
class Impostor : public engine::ComponentT<Impostor> {};

// Runs before every fixture test in the same process, which works because registering the same
// type under the same name again is allowed.
void RegisterTestComponents() {
  engine::RegisterComponent<Turret>("TestTurret");
  engine::RegisterComponent<Marker>("TestMarker");
  engine::RegisterComponent<Spawner>("TestSpawner");
}

// The pieces of a loaded Turret template or of one of its copies.
struct TurretParts {
  GameObject* root = nullptr;
  GameObject* arm = nullptr;
  GameObject* hand = nullptr;
  GameObject* base = nullptr;
  Turret* main = nullptr;
  Marker* rootMarker = nullptr;
  Marker* handMarker = nullptr;
  Turret* handTurret = nullptr;
  Turret* spare = nullptr;
  Marker* baseMarker = nullptr;
};

// The root must have Arm, Arm/Hand and Base below it, since the results of Find are used directly.
// A component that is missing leaves its pointer null, so callers can assert on the parts they
// need.
TurretParts Dissect(GameObject& root) {
  TurretParts p;
  p.root = &root;
  p.arm = &root.transform().Find("Arm")->gameObject();
  p.hand = &root.transform().Find("Arm/Hand")->gameObject();
  p.base = &root.transform().Find("Base")->gameObject();
  p.main = root.GetComponent<Turret>();
  p.rootMarker = root.GetComponent<Marker>();
  p.handMarker = p.hand->GetComponent<Marker>();
  auto handTurrets = p.hand->GetComponents<Turret>();
  EXPECT_EQ(handTurrets.size(), 2u);
  // The two Turrets on the hand are told apart only by their order. EXPECT_EQ does not leave the
  // function, so the size is tested again before indexing.
  if (handTurrets.size() == 2) {
    p.handTurret = handTurrets[0];
    p.spare = handTurrets[1];
  }
  p.baseMarker = p.base->GetComponent<Marker>();
  return p;
}

bool Near(const Quat& a, const Quat& b) {
  // Compares by the angle between the rotations, because quaternions computed from Euler angles
  // can differ in their last bits.
  return engine::math::Angle(a, b) < 0.01f;
}

bool StartsWithLine(const LogCapture& log, const std::string& prefix) {
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix without scanning the line.
  for (const std::string& line : log.lines)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// A template that must be refused, and the start of its line after "RESOURCES: <name>.json: ".
struct Refusal {
  const char* name;
  const char* line;
};

void ExpectRefused(const Refusal& r) {
  // The capture is local, so a line logged for an earlier case cannot satisfy this one. For
  // Broken/Missing the wanted start is "RESOURCES: Broken/Missing.json: no such file"; what
  // follows the start, such as a byte position, is left open.
  LogCapture log;
  EXPECT_EQ(engine::Resources::Load(r.name), nullptr);
  const std::string expected = "RESOURCES: " + std::string(r.name) + ".json: " + r.line;
  EXPECT_TRUE(StartsWithLine(log, expected)) << "wanted: " << expected << "\ngot:\n"
                                             << Joined(log.lines);
}

// A content directory of its own, removed afterwards.
class TempContent {
 public:
  TempContent() {
    // There is test info only while a test runs, so the object must be created inside a test body.
    // Process id and test name together keep parallel runs apart.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() /
            ("tiptoe_resources_" + std::to_string(::getpid()) + "_" + info->name());
    // Clears what an earlier run with the same name may have left, so that stale files cannot
    // change a result.
    fs::remove_all(base_);
    fs::create_directories(content() / "Resources");
  }
  ~TempContent() {
    std::error_code ec;
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the process.
    fs::remove_all(base_, ec);
  }
  fs::path content() const { return base_ / "content"; }
  // The path is relative to the content directory, not to Resources, so a test can also place
  // files outside the folder that names are looked up in. Missing parent folders are created.
  void Write(const fs::path& relative, const std::string& text) const {
    fs::path p = content() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  fs::path base_;
};

}  // namespace

// [SECTION] Fixture
// Named after the module so that test names read "Resources.<sentence>".
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestComponents();
    engine::Resources::SetContentDir(TIPTOE_TEST_CONTENT_DIR);
  }
  // A test's temporary directory is removed when its body ends, before this runs. Resetting the
  // path keeps the next test from inheriting a folder that no longer exists.
  void TearDown() override { engine::Resources::SetContentDir({}); }

  engine::Runtime runtime_;
};

// [SECTION] Loading
TEST_F(Resources, ATemplateLoadsEveryKindOfFieldAndKeepsDefaultsForFieldsNotGiven) {
  GameObject* root = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(root, nullptr);
  // Templates stay in their own scene, apart from the active scene that copies go to.
  EXPECT_EQ(root->scene(), SceneManager::TemplateScene());
  TurretParts t = Dissect(*root);
  // Stops here if a component is missing, since the checks below dereference these pointers.
  ASSERT_TRUE(t.main && t.rootMarker && t.handMarker && t.handTurret && t.spare && t.baseMarker);

  EXPECT_EQ(root->name(), "Turret");
  EXPECT_EQ(root->layer(), engine::Layers::NameToLayer("Interactables"));
  EXPECT_EQ(root->tag(), "Enemy");
  EXPECT_EQ(root->transform().localPosition(), Vec3(1, 2, 3));
  // The expected rotation is a quarter turn about y, built from Euler angles in degrees.
  EXPECT_TRUE(Near(root->transform().localRotation(), engine::math::Euler(0, 90, 0)));
  EXPECT_EQ(root->transform().localScale(), Vec3(2, 2, 2));
  EXPECT_EQ(t.arm->transform().localPosition(), Vec3(0, 1, 0));
  EXPECT_EQ(t.base->layer(), engine::Layers::NameToLayer("Floor"));
  EXPECT_FALSE(t.base->activeSelf());
  EXPECT_TRUE(t.hand->activeSelf());
  EXPECT_FALSE(t.rootMarker->enabled());
  EXPECT_TRUE(t.handMarker->enabled());

  const Turret& m = *t.main;
  EXPECT_FLOAT_EQ(m.speed, 3.5f);
  EXPECT_EQ(m.ammo, 7);
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.offset, Vec3(0, 1.5f, -2));
  // Two channels are expected as 128 of 255 steps, about 0.502, rather than as 0.5.
  EXPECT_EQ(m.tint, (Color{1, 128 / 255.0f, 0, 128 / 255.0f}));
  EXPECT_EQ(m.mode, Mode::Chase);
  EXPECT_EQ(m.rank, Rank::High);
  EXPECT_TRUE(m.armed);
  EXPECT_DOUBLE_EQ(m.range, 12.25);
  EXPECT_TRUE(Near(m.facing, engine::math::Euler(0, 90, 0)));
  EXPECT_EQ(m.weights, (std::vector<float>{0.5f, 1, 2}));
  EXPECT_EQ(m.path, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}));

  // Refs: the object, the first component that fits, the named one, the transform.
  EXPECT_EQ(m.target.Get(), t.hand);
  EXPECT_EQ(m.partner.Get(), t.handTurret);
  EXPECT_EQ(m.part.Get(), t.handMarker);
  EXPECT_EQ(m.pivot.Get(), &t.arm->transform());
  // The third of the four entries is null. It keeps its place in the list, so the hand is still
  // found at index 3.
  ASSERT_EQ(m.waypoints.size(), 4u);
  EXPECT_EQ(m.waypoints[0].Get(), root);
  EXPECT_EQ(m.waypoints[1].Get(), t.arm);
  EXPECT_EQ(m.waypoints[2].Get(), nullptr);
  EXPECT_EQ(m.waypoints[3].Get(), t.hand);
  EXPECT_EQ(t.handTurret->partner.Get(), t.main);  // "" is the root

  // What the file leaves out keeps the component's defaults.
  EXPECT_EQ(t.handTurret->tint, (Color{0, 0.5f, 1, 1}));
  EXPECT_EQ(t.spare->label, "spare");
  // The root's Turret has speed 3.5 and ammo 7, so the defaults here also show that values do not
  // carry over from one component to another of the same type.
  EXPECT_FLOAT_EQ(t.spare->speed, 1.0f);
  EXPECT_EQ(t.spare->ammo, 10);
  EXPECT_EQ(t.spare->mode, Mode::Idle);
  EXPECT_TRUE(t.spare->weights.empty());
  EXPECT_FALSE(t.spare->target);
}

TEST_F(Resources, EachInstanceGetsRefsIntoItselfAndIsAwakenedOnceWhileTheTemplateSleeps) {
  GameObject* root = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(root, nullptr);
  // Both copies are made before any frame runs, so they wake together and neither can have been
  // changed by updates of the other.
  GameObject* a = engine::Instantiate(*root);
  GameObject* b = engine::Instantiate(*root);
  ASSERT_TRUE(a && b);
  // Three frames tell the two counts apart: Awake must stay at one while Update goes up with every
  // frame.
  runtime_.AdvanceFrames(3, kFrame);

  TurretParts tp = Dissect(*root);
  for (GameObject* copy : {a, b}) {
    SCOPED_TRACE(copy == a ? "first copy" : "second copy");
    EXPECT_EQ(copy->scene(), SceneManager::GetActiveScene());
    TurretParts c = Dissect(*copy);
    ASSERT_TRUE(c.main && c.handTurret && c.handMarker && c.baseMarker);
    // The copy has to own a new hand. If it shared the template's, the reference checks below
    // would pass without any reference having been moved.
    EXPECT_NE(c.hand, tp.hand);
    EXPECT_EQ(c.main->target.Get(), c.hand);
    EXPECT_EQ(c.main->partner.Get(), c.handTurret);
    EXPECT_EQ(c.main->part.Get(), c.handMarker);
    EXPECT_EQ(c.main->pivot.Get(), &c.arm->transform());
    ASSERT_EQ(c.main->waypoints.size(), 4u);
    EXPECT_EQ(c.main->waypoints[0].Get(), copy);
    EXPECT_EQ(c.main->waypoints[1].Get(), c.arm);
    EXPECT_EQ(c.main->waypoints[3].Get(), c.hand);
    EXPECT_EQ(c.handTurret->partner.Get(), c.main);

    EXPECT_EQ(c.main->awakes, 1);
    EXPECT_EQ(c.rootMarker->awakes, 1);  // disabled, but created
    EXPECT_EQ(c.handMarker->awakes, 1);
    EXPECT_EQ(c.handTurret->awakes, 1);
    EXPECT_EQ(c.baseMarker->awakes, 0);  // its object is inactive
    // The frame that wakes the copy also updates it, so three frames give three updates, not two.
    EXPECT_EQ(c.handMarker->updates, 3);
  }
  EXPECT_NE(Dissect(*a).hand, Dissect(*b).hand);

  // These markers went through the same three frames as the copies, so zero counts show that
  // frames do not reach the template scene.
  for (Marker* m : {tp.rootMarker, tp.handMarker, tp.baseMarker}) {
    EXPECT_FALSE(m->IsAwake());
    EXPECT_EQ(m->awakes, 0);
    EXPECT_EQ(m->updates, 0);
  }
  EXPECT_FALSE(tp.main->IsAwake());
  EXPECT_EQ(tp.main->target.Get(), tp.hand);  // instantiating leaves the template's refs alone
}

TEST_F(Resources, TypeNamesComeFromTheRegistryAndConflictingRegistrationsAssert) {
  GameObject& go = GameObject::Create("Holder");
  EXPECT_EQ(go.AddComponent<Turret>().TypeName(), "TestTurret");
  EXPECT_EQ(go.transform().TypeName(), "Transform");
  EXPECT_EQ(go.AddComponent<Unlisted>().TypeName(), "");

  engine::RegisterComponent<Turret>("TestTurret");  // again, same type: fine
  // Throwing from the handler leaves the failing call at once and turns the assert into something
  // EXPECT_THROW can check. The handler is global, so it is reset right after the three conflicts.
  engine::SetAssertHandler(
      [](const char*, const char* message, const char*, int) { throw std::logic_error(message); });
  // The conflicts are a name held by another test component, a name held by a built-in component,
  // and a second name for a type that already has one.
  EXPECT_THROW(engine::RegisterComponent<Impostor>("TestTurret"), std::logic_error);
  EXPECT_THROW(engine::RegisterComponent<Impostor>("Transform"), std::logic_error);
  EXPECT_THROW(engine::RegisterComponent<Marker>("TestMarker2"), std::logic_error);
  engine::SetAssertHandler({});
  // The refused attempts must not have replaced the earlier entry.
  EXPECT_EQ(go.GetComponent<Turret>()->TypeName(), "TestTurret");
}

// [SECTION] Bad content
TEST_F(Resources, EveryBrokenTemplateIsRefusedWithALineNamingTheFileAndTheFieldAndLeavesNothing) {
  // Paths in the lines follow the JSON and count from zero: children[0].components[0].fields.sped
  // is the field sped in the first component of the first child. An error in the root's own data
  // has no such prefix.
  const Refusal cases[] = {
      {"Broken/Missing", "no such file"},
      {"Broken/NotJson", "not valid JSON at byte "},
      {"Broken/Empty", "not valid JSON at byte "},
      {"Broken/RootNotObject", "expected an object, got [1,2,3]"},
      {"Broken/UnknownTopLevelKey", "colour: unknown key"},
      {"Broken/UnknownComponent", "components[0].type: unknown component type \"TestTurett\""},
      {"Broken/UnknownField", "children[0].components[0].fields.sped: unknown field of TestTurret"},
      {"Broken/WrongType",
       "children[2].components[0].fields.speed: expected a number, got \"fast\""},
      {"Broken/WrongArrayLength",
       "children[0].position: expected an array of 3 numbers, got [1,2]"},
      {"Broken/RefNotFound", "components[0].fields.target.ref: no object \"Arm/Nope\""},
      {"Broken/RefIncompatible",
       "components[0].fields.partner: \"Arm\" has no object or component"},
      {"Broken/RefNamedComponentIncompatible",
       "components[0].fields.partner: the TestMarker of \"Arm\" does not fit"},
      {"Broken/RefNotAnObject", "components[0].fields.target: expected null or {\"ref\": path}"},
      {"Broken/UnknownLayer", "children[0].layer: unknown layer \"Interactible\""},
      {"Broken/BadEnumName",
       "components[0].fields.mode: expected one of Idle, Patrol, Chase, got \"Sideways\""},
      {"Broken/BadListElement", "components[0].fields.weights[1]: expected a number, got \"two\""},
      {"Broken/BadColor", "components[0].fields.tint: expected [r, g, b]"},
      {"Broken/FractionForInt", "components[0].fields.ammo: expected a whole number, got 2.5"},
      {"Broken/TransformListed", "components[0].type: every object has its Transform"},
      {"Broken/ChildrenNotArray", "children: expected an array, got {\"name\":\"Arm\"}"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted again for each case, so an object left behind is charged to the file that caused it.
    const size_t liveBefore = engine::LiveObjectCount();
    ExpectRefused(c);
    // This also covers files whose error sits in a child: neither the root nor a sibling may stay
    // behind. The live count below would catch objects in other places.
    EXPECT_EQ(SceneManager::TemplateScene()->objectCount(), 0u);
    EXPECT_EQ(engine::LiveObjectCount(), liveBefore);
  }
  // A good template still loads after all that.
  EXPECT_NE(engine::Resources::Load("Templates/Turret"), nullptr);
}

TEST_F(Resources, ContentNestedFarTooDeepIsRefusedWithoutCrashingOrFloodingTheLog) {
  TempContent dir;
  std::string chain = "{\"name\": \"Top\"}";
  for (int i = 0; i < 100; ++i) chain = "{\"name\": \"N\", \"children\": [" + chain + "]}";
  dir.Write("Resources/DeepTree.json", chain);
  const int depth = 100000;
  dir.Write("Resources/DeepValue.json",
            "{\"position\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
  engine::Resources::SetContentDir(dir.content());

  LogCapture log;
  EXPECT_EQ(engine::Resources::Load("DeepTree"), nullptr);
  EXPECT_TRUE(log.Contains("RESOURCES: DeepTree.json: children[0].children[0]."));
  EXPECT_EQ(engine::Resources::Load("DeepValue"), nullptr);
  EXPECT_TRUE(StartsWithLine(log, "RESOURCES: DeepValue.json: position[0][0]"));
  EXPECT_TRUE(log.Contains("nested more than 256 deep"));
  // One line per file, and the value is not printed whole.
  EXPECT_EQ(log.lines.size(), 2u);
  for (const std::string& line : log.lines) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
  EXPECT_EQ(SceneManager::TemplateScene()->objectCount(), 0u);
}

// What no reader can take is refused while parsing, naming the field, so every loader (templates,
// settings, catalogues) gets only values that are safe to walk and print.
TEST_F(Resources, NumbersNoDoubleHoldsAndValuesNestedTooDeepAreRefusedNamingTheField) {
  const auto nested = [](int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
  };
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // the one log line; empty: the document loads
  } cases[] = {
      {"Huge", R"({"speed": 1e400})", "RESOURCES: Huge.json: speed: the number 1e400 is out of range"},
      {"HugeNegative", R"({"a": {"b": [1, 2, -1e400]}})",
       "RESOURCES: HugeNegative.json: a.b[2]: the number -1e400 is out of range"},
      {"HugeAtRoot", "1e999", "RESOURCES: HugeAtRoot.json: the number 1e999 is out of range"},
      {"HugeLongToken", R"({"n": 1)" + std::string(400, '0') + "}",
       "RESOURCES: HugeLongToken.json: n: the number 100000000000000000000... is out of range"},
      {"HugeInteger", R"({"n": 123456789012345678901234567890})", ""},  // a double holds it
      {"TinyUnderflows", R"({"n": 1e-400})", ""},
      {"DeepestAllowed", nested(256, "1"), ""},
      {"TooDeepArray", nested(257, ""), "RESOURCES: TooDeepArray.json: [0][0][0][0][0][0][0][0][0][0][0][0]...[0][0][0][0]: nested more than 256 deep"},
      {"TooDeepUnderKey", R"({"packs": )" + nested(300000, "") + "}",
       "RESOURCES: TooDeepUnderKey.json: packs[0][0][0][0][0][0][0][0][0][0][0]...[0][0][0][0]: nested more than 256 deep"},
      {"TooDeepObjects", [] {
         std::string s = "1";
         for (int i = 0; i < 300; ++i) s = R"({"k": )" + s + "}";
         return s;
       }(),
       "RESOURCES: TooDeepObjects.json: k.k.k.k.k.k.k.k.k.k.k.k...k.k.k.k: nested more than 256 deep"},
  };
  TempContent dir;
  for (const Case& c : cases) dir.Write(fs::path("Resources") / (std::string(c.name) + ".json"), c.text);
  engine::Resources::SetContentDir(dir.content());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::optional<nlohmann::json> doc = engine::Resources::LoadJson(c.name);
    EXPECT_EQ(doc.has_value(), c.line.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines.empty()) << Joined(log.lines);
      continue;
    }
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
    // A template is read the same way, and refused the same way.
    log.lines.clear();
    EXPECT_EQ(engine::Resources::Load(c.name), nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
  }
}

TEST_F(Resources, TheNestedValueStillParsesIntoTheSameDocumentTheLibraryBuilds) {
  const std::string text =
      R"({"a": [1, -2, 3.5, "x", null, true, {"b": [[], {}]}], "dup": 1, "dup": 2, "u": 18446744073709551615})";
  TempContent dir;
  dir.Write("Resources/Doc.json", text);
  engine::Resources::SetContentDir(dir.content());
  EXPECT_EQ(engine::Resources::LoadJson("Doc"), nlohmann::json::parse(text));
}

TEST_F(Resources, DescribingAHugeValueStaysShortWhateverItsShape) {
  nlohmann::json deep = 1;
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  const nlohmann::json cases[] = {deep, nlohmann::json(std::string(100000, 'x')),
                                  nlohmann::json::array({std::string(5000, 'y'), 2, 3})};
  for (const nlohmann::json& v : cases) {
    const std::string s = engine::DescribeJson(v);
    EXPECT_LE(s.size(), 48u) << s;
    EXPECT_EQ(s.find('\n'), std::string::npos);
  }
}

// [SECTION] Copies of templates
TEST_F(Resources, ACopyOfAnotherTemplateIsPlacedAndNamedThereWithItsRefsIntoTheCopy) {
  TempContent dir;
  // Gun's own position and scale are what a copy keeps when the outer file gives none. Its
  // reference to Barrel must end up inside each copy.
  dir.Write("Resources/Parts/Gun.json", R"({
    "name": "Gun", "position": [0, 1, 0], "scale": [2, 2, 2],
    "components": [{"type": "TestTurret", "fields": {"label": "gun", "target": {"ref": "Barrel"}}}],
    "children": [{"name": "Barrel", "components": [{"type": "TestMarker"}]}]
  })");
  // The copies replace different things: Left its name, position and rotation, Right its name and
  // active state, the last one nothing. Ship's references use the names given here, so
  // "Left/Barrel" reaches the Barrel inside the first copy.
  dir.Write("Resources/Ship.json", R"({
    "components": [{"type": "TestTurret", "fields": {
      "target": {"ref": "Left/Barrel"}, "partner": {"ref": "Right"}}}],
    "children": [
      {"template": "Parts/Gun", "name": "Left", "position": [-3, 0, 0], "rotation": [0, 90, 0]},
      {"template": "Parts/Gun", "name": "Right", "active": false},
      {"template": "Parts/Gun"}
    ]
  })");
  engine::Resources::SetContentDir(dir.content());
  LogCapture log;
  GameObject* ship = engine::Resources::Load("Ship");
  ASSERT_NE(ship, nullptr) << Joined(log.lines);
  // The template itself is loaded too, to check further down that making copies did not move its
  // own reference.
  GameObject* gun = engine::Resources::Load("Parts/Gun");
  ASSERT_NE(gun, nullptr);

  Transform& ts = ship->transform();
  ASSERT_EQ(ts.childCount(), 3);
  GameObject& left = ts.GetChild(0)->gameObject();
  GameObject& right = ts.GetChild(1)->gameObject();
  GameObject& plain = ts.GetChild(2)->gameObject();
  EXPECT_EQ(left.name(), "Left");
  EXPECT_EQ(right.name(), "Right");
  EXPECT_EQ(plain.name(), "Gun");  // the template's own name when none is given
  // Given values replace the template root's; the others are kept.
  EXPECT_EQ(left.transform().localPosition(), Vec3(-3, 0, 0));
  EXPECT_TRUE(Near(left.transform().localRotation(), engine::math::Euler(0, 90, 0)));
  // The scale comes from Gun, as the entry for Left does not mention it.
  EXPECT_EQ(left.transform().localScale(), Vec3(2, 2, 2));
  EXPECT_EQ(plain.transform().localPosition(), Vec3(0, 1, 0));
  EXPECT_FALSE(right.activeSelf());
  EXPECT_TRUE(plain.activeSelf());
  EXPECT_EQ(left.scene(), SceneManager::TemplateScene());

  // Each copy's refs point into itself; the outer template's refs can name objects inside them.
  for (GameObject* copy : {&left, &right, &plain}) {
    const Turret* t = copy->GetComponent<Turret>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->label, "gun");
    // All three copies have a Barrel, so a reference resolved by name across the whole ship could
    // hit the wrong one. Each is compared with the Barrel below its own root.
    EXPECT_EQ(t->target.Get(), &copy->transform().Find("Barrel")->gameObject());
  }
  const Turret* main = ship->GetComponent<Turret>();
  EXPECT_EQ(main->target.Get(), &left.transform().Find("Barrel")->gameObject());
  // The file names an object, but partner holds a Turret, so the reference resolves to that
  // component. It does so although Right is inactive.
  EXPECT_EQ(main->partner.Get(), right.GetComponent<Turret>());
  EXPECT_EQ(gun->GetComponent<Turret>()->target.Get(), &gun->transform().Find("Barrel")->gameObject());

  // Like any template, it sleeps until instantiated; a copy then wakes once.
  EXPECT_FALSE(left.transform().Find("Barrel")->gameObject().GetComponent<Marker>()->IsAwake());
  GameObject* live = engine::Instantiate(*ship);
  ASSERT_NE(live, nullptr);
  runtime_.AdvanceFrames(1, kFrame);
  const Marker* barrel = live->transform().Find("Left/Barrel")->gameObject().GetComponent<Marker>();
  ASSERT_NE(barrel, nullptr);
  EXPECT_EQ(barrel->awakes, 1);
  // Ship's reference was resolved inside the template and has to move once more on Instantiate,
  // from the template's Barrel to the live one.
  EXPECT_EQ(live->GetComponent<Turret>()->target.Get(), &barrel->gameObject());
}

TEST_F(Resources, ABadCopyOfAnotherTemplateRefusesTheTemplateWithALineNamingTheField) {
  TempContent dir;
  // The only file here that is valid by itself. The others fail by naming themselves, by naming
  // each other, by naming nothing that exists, or by the form of the entry.
  dir.Write("Resources/Part.json", R"({"name": "Part"})");
  dir.Write("Resources/Loop.json", R"({"children": [{"template": "Loop"}]})");
  dir.Write("Resources/Ping.json", R"({"children": [{"name": "A", "children": [{"template": "Pong"}]}]})");
  dir.Write("Resources/Pong.json", R"({"children": [{"template": "Ping"}]})");
  dir.Write("Resources/Missing.json", R"({"children": [{"template": "Nowhere"}]})");
  dir.Write("Resources/Root.json", R"({"template": "Part"})");
  dir.Write("Resources/Extra.json", R"({"children": [{"template": "Part", "children": []}]})");
  dir.Write("Resources/NotAName.json", R"({"children": [{"template": 3}]})");
  engine::Resources::SetContentDir(dir.content());
  // Loop is caught in the file that names itself. Ping fails one step later: Pong, loaded on its
  // behalf, refers back to Ping, so Ping's own line only says that Pong does not load.
  const Refusal cases[] = {
      {"Loop", "children[0].template: \"Loop\" contains itself"},
      {"Ping", "children[0].children[0].template: the template \"Pong\" does not load"},
      {"Missing", "children[0].template: the template \"Nowhere\" does not load"},
      {"Root", "template: the root cannot be a copy of another template"},
      {"Extra", "children[0].children: unknown key"},
      {"NotAName", "children[0].template: expected a string"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c);
  }
  // Pong's own line says where the loop closed; nothing of the refused templates is left.
  ExpectRefused({"Pong", "children[0].template: the template \"Ping\""});
  EXPECT_EQ(SceneManager::TemplateScene()->objectCount(), 1u);  // Part, loaded for Extra
}

// [SECTION] Names
TEST_F(Resources, NamesThatCouldReachOutsideTheResourcesFolderAreRefused) {
  TempContent dir;
  const std::string tmpl = "{\"name\": \"X\"}";
  dir.Write("Resources/Inside.json", tmpl);
  dir.Write("Resources/Inside.txt", "inside");
  dir.Write("Resources/Inner/Nested.json", tmpl);
  // The files outside really exist, so an empty result below means the name was refused and not
  // that nothing was there.
  dir.Write("Outside.json", tmpl);
  dir.Write("Outside.txt", "outside");
  const fs::path res = dir.content() / "Resources";
  // Link leads back to the content directory, so Link/Outside has no parent steps in its name and
  // still resolves to the file above Resources. The relative targets below are resolved from the
  // folder that holds the link.
  fs::create_directory_symlink(dir.content(), res / "Link");
  fs::create_symlink("../Outside.json", res / "Alias.json");
  fs::create_symlink("../Outside.txt", res / "Alias.txt");
  fs::create_symlink("Inside.json", res / "Same.json");  // a link that stays inside is fine
  engine::Resources::SetContentDir(dir.content());

  ASSERT_NE(engine::Resources::Load("Inside"), nullptr);
  EXPECT_NE(engine::Resources::Load("Inner/Nested"), nullptr);
  EXPECT_NE(engine::Resources::Load("Same"), nullptr);
  // Inside exists both as .json and as .txt; the call decides which extension is added to the
  // name.
  EXPECT_EQ(engine::Resources::LoadText("Inside"), "inside");

  // The entries cover the empty name, parent steps, an absolute path, backslashes, control
  // characters, redundant path parts and links. The length 21 counts 6 letters, the null and 14
  // more characters; without it the string would stop at the null and become the valid name
  // Inside.
  const std::string bad[] = {
      "",
      "../Outside",
      "Inner/../../Outside",
      (dir.content() / "Outside").string(),
      "Inner\\..\\..\\Outside",
      std::string("Inside\0/../../Outside", 21),
      "Inside\nRESOURCES: forged line",
      "./Inside",
      "Inside/",
      "Inner//Nested",
      "Link/Outside",
      "Alias",
  };
  for (const std::string& name : bad) {
    // PrintToString escapes the null and the line break, so the failing name can be read in the
    // trace.
    SCOPED_TRACE(testing::PrintToString(name));
    LogCapture log;
    EXPECT_EQ(engine::Resources::Load(name), nullptr);
    EXPECT_EQ(engine::Resources::LoadText(name), std::nullopt);
    EXPECT_EQ(engine::Resources::LoadJson(name), std::nullopt);
    // Three calls must give exactly three lines, one each, so every loader refuses the name itself
    // and none logs twice.
    ASSERT_EQ(log.lines.size(), 3u) << Joined(log.lines);
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.rfind("RESOURCES: refused the name", 0), 0u) << line;
      // A line break copied from the name would let it start a log line of its own, as the entry
      // with "forged line" tries to.
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
  }
  LogCapture log;
  // The extension is appended to the name, so it could lead out of the folder just as well and is
  // checked separately.
  EXPECT_EQ(engine::Resources::LoadText("Inside", "/../../Outside.txt"), std::nullopt);
  EXPECT_TRUE(log.Contains("RESOURCES: refused the name \"Inside\": the extension"));
}

// [SECTION] Data assets
TEST_F(Resources, TextAndJsonAssetsLoadByNameAndBadOnesGiveNothingWithALogLine) {
  // Without a second argument the extension is .txt; the next call passes its own.
  EXPECT_EQ(engine::Resources::LoadText("Text/Greeting"), "Hello, tiptoe.\nSecond line.\n");
  EXPECT_EQ(engine::Resources::LoadText("Text/Scores", ".csv"), "level,stars\n1,3\n");
  std::optional<nlohmann::json> settings = engine::Resources::LoadJson("Data/Settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["lives"], 3);
  EXPECT_EQ((*settings)["names"].size(), 2u);

  LogCapture log;
  EXPECT_EQ(engine::Resources::LoadText("Text/Missing"), std::nullopt);
  EXPECT_TRUE(StartsWithLine(log, "RESOURCES: Text/Missing.txt: no such file"));
  EXPECT_EQ(engine::Resources::LoadText("Text"), std::nullopt);      // Text.txt does not exist
  // An empty extension leaves the name as it is, so the path reaches the folder Text.
  EXPECT_EQ(engine::Resources::LoadText("Text", ""), std::nullopt);  // a folder, not a file
  EXPECT_TRUE(StartsWithLine(log, "RESOURCES: Text: not a regular file"));
  // LoadJson reports a parse error with the same line as a template would get for this file.
  EXPECT_EQ(engine::Resources::LoadJson("Broken/NotJson"), std::nullopt);
  EXPECT_TRUE(StartsWithLine(log, "RESOURCES: Broken/NotJson.json: not valid JSON at byte "));
}

// [SECTION] Cache and lifetime
TEST_F(Resources, TheCacheReturnsTheSameRootUntilUnloadUnusedReleasesIt) {
  GameObject* first = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(engine::Resources::Load("Templates/Turret"), first);
  // Remembered as the size of one loaded template, to compare with once the old one has been
  // released.
  const size_t objects = SceneManager::TemplateScene()->objectCount();

  // A Ref in a local variable is not a declared field, so it does not keep the template loaded. It
  // only tells later whether the object is gone.
  Ref<GameObject> old = first;
  engine::Resources::UnloadUnused();
  // The cache has let go of the old root, so this reads the file again, while the old root still
  // exists until the frame ends. For that moment both are in the template scene.
  GameObject* second = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(Ref<GameObject>(second), old);
  runtime_.AdvanceFrames(1, kFrame);
  EXPECT_FALSE(old);  // released at the end of the frame
  EXPECT_TRUE(Ref<GameObject>(second));
  EXPECT_EQ(SceneManager::TemplateScene()->objectCount(), objects);

  // Someone destroying the template makes the next Load read the file again.
  engine::DestroyImmediate(second);
  GameObject* third = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(third, nullptr);
  // Looks at the content, because a cache that handed back the destroyed root would also return a
  // pointer that is not null.
  EXPECT_EQ(Dissect(*third).main->label, "main");
}

TEST_F(Resources, UnloadUnusedKeepsATemplateThatALiveDeclaredFieldStillRefersTo) {
  GameObject* root = engine::Resources::Load("Templates/Turret");
  ASSERT_NE(root, nullptr);
  GameObject& holder = GameObject::Create("Holder");
  // Spawner declares prefab in VisitFields, and a reference in a declared field of a live object
  // counts as use.
  holder.AddComponent<Spawner>().prefab = root;
  engine::Resources::UnloadUnused();
  // Release waits for the end of a frame, so without this step the check below could pass for a
  // template that is about to go.
  runtime_.AdvanceFrames(1, kFrame);
  EXPECT_EQ(engine::Resources::Load("Templates/Turret"), root);

  // The immediate form removes the holder before UnloadUnused looks for references, so nothing
  // refers to the template any more.
  engine::DestroyImmediate(&holder);
  engine::Resources::UnloadUnused();
  runtime_.AdvanceFrames(1, kFrame);
  // The template scene is empty only after the frame above, which carries out the release.
  EXPECT_EQ(SceneManager::TemplateScene()->objectCount(), 0u);
}

// Templates are loaded again every level; what is loaded must be what the file says now.
TEST_F(Resources, ATemplateLoadedAgainIsBuiltFromItsFilesTextNowAndBadTextIsReportedEachTime) {
  TempContent dir;
  engine::Resources::SetContentDir(dir.content());
  auto ammo = [](int n) {
    return R"({"components": [{"type": "TestTurret", "fields": {"ammo": )" + std::to_string(n) +
           "}}]}";
  };
  auto loaded = [this] {
    GameObject* root = engine::Resources::Load("T");
    const Turret* t = root ? root->GetComponent<Turret>() : nullptr;
    const int n = t ? t->ammo : -1;
    engine::Resources::UnloadUnused();
    runtime_.AdvanceFrames(1, kFrame);
    return n;
  };
  // The same length each time, and written within the same clock tick as like as not.
  for (int n : {1, 2, 1, 3}) {
    SCOPED_TRACE(n);
    dir.Write("Resources/T.json", ammo(n));
    EXPECT_EQ(loaded(), n);
  }

  LogCapture log;
  dir.Write("Resources/T.json", "{\"components\": [");
  EXPECT_EQ(loaded(), -1);
  EXPECT_EQ(loaded(), -1);
  EXPECT_EQ(log.Count("RESOURCES: T.json: not valid JSON"), 2) << log.All();
}

// A template that copies more templates than are kept parsed loads them all in the middle of its
// own build, and then still reads its own fields.
TEST_F(Resources, ATemplateCopyingManyOthersStillReadsItsOwnFieldsAfterThem) {
  TempContent dir;
  engine::Resources::SetContentDir(dir.content());
  constexpr int kCopies = 80;
  std::string children;
  for (int i = 0; i < kCopies; ++i) {
    dir.Write("Resources/Parts/P" + std::to_string(i) + ".json",
              R"({"name": "P)" + std::to_string(i) + R"("})");
    children +=
        std::string(i ? ", " : "") + R"({"template": "Parts/P)" + std::to_string(i) + R"("})";
  }
  const std::string outer =
      R"({"components": [{"type": "TestTurret", "fields": {"ammo": 7, "label": "outer"}}],)";
  dir.Write("Resources/Outer.json", outer + R"("children": [)" + children + "]}");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    GameObject* root = engine::Resources::Load("Outer");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->transform().childCount(), kCopies);
    ASSERT_NE(root->GetComponent<Turret>(), nullptr);
    EXPECT_EQ(root->GetComponent<Turret>()->ammo, 7);
    EXPECT_EQ(root->GetComponent<Turret>()->label, "outer");
    engine::Resources::UnloadUnused();
    runtime_.AdvanceFrames(1, kFrame);
  }
}

// Uses no fixture, because the fixture keeps one runtime alive for the whole test, while here two
// must live one after the other. Registrations and the content directory are set once and serve
// both runtimes.
TEST(ResourcesLifetime, TemplatesVanishWithTheRuntimeAndTheNextRuntimeLoadsThemAgain) {
  RegisterTestComponents();
  engine::Resources::SetContentDir(TIPTOE_TEST_CONTENT_DIR);
  Ref<GameObject> first;
  {
    engine::Runtime runtime;
    first = engine::Resources::Load("Templates/Turret");
    ASSERT_TRUE(first);
  }
  // The Ref outlives the runtime and must read as empty instead of pointing at a destroyed object.
  EXPECT_FALSE(first);
  {
    engine::Runtime runtime;
    // A root remembered from the first runtime would be dangling here, so the second one has to
    // load the file again. Instantiating the result shows that it is usable.
    GameObject* again = engine::Resources::Load("Templates/Turret");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->scene(), SceneManager::TemplateScene());
    EXPECT_NE(engine::Instantiate(*again), nullptr);
  }
  // Done by hand, as there is no fixture to reset the directory.
  engine::Resources::SetContentDir({});
}
