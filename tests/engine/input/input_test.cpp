// Input: pointer and key state across frames, Space as the pointer, scripted input, screen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/input/input.h"
#include "engine/runtime/runtime.h"

namespace {

using engine::Input;
using engine::Key;
using Event = engine::ScriptedInputEvent;

// Input keeps its state in statics, so keys and scripts would leak from one test into the next;
// resetting on both sides prevents that. Each test starts at frame 0 on a 540 by 960 screen, from
// which the expected positions are worked out.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Input::Reset();
    // A dpi of 0 means that none was reported, and Input then answers 160.
    Input::SetScreen(540, 960, 0);
  }
  void TearDown() override { Input::Reset(); }
};

// Expected answers of the three pointer queries. down and up hold only in the frame of the change,
// so a tap inside one frame is {true, false, true}.
struct PointerState {
  bool down, held, up;
};
// Failures are reported at these lines and not at the caller's, which is why the loop over
// sequences adds traces naming the step.
void ExpectPointer(PointerState s) {
  EXPECT_EQ(Input::GetPointerDown(), s.down);
  EXPECT_EQ(Input::GetPointer(), s.held);
  EXPECT_EQ(Input::GetPointerUp(), s.up);
}

TEST_F(InputTest, ThePointerGoesDownIsHeldAndGoesUpAcrossFrames) {
  // BeginFrame ends the down and up edges of the frame before, so events are fed after it and read
  // before the next one.
  Input::BeginFrame();
  ExpectPointer({false, false, false});
  Input::FeedPointerDown({100, 200});
  ExpectPointer({true, true, false});
  Input::BeginFrame();
  ExpectPointer({false, true, false});
  Input::FeedPointerMove({120, 300});
  // Fed positions count y down from the top, reported ones up from the bottom: 960 - 300 = 660.
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(120, 660));
  Input::BeginFrame();
  Input::FeedPointerUp({130, 310});
  ExpectPointer({false, false, true});
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(130, 650));  // where it was released
  Input::BeginFrame();
  ExpectPointer({false, false, false});
}

TEST_F(InputTest, ATapWithinOneFrameReportsBothDownAndUp) {
  Input::BeginFrame();
  Input::FeedPointerDown({10, 10});
  Input::FeedPointerUp({10, 10});
  ExpectPointer({true, false, true});
}

TEST_F(InputTest, PositionsAreMeasuredFromTheBottomOfTheScreen) {
  // A height other than the fixture's shows that the flip uses the current screen: 1920 - 0 =
  // 1920, then 1920 - 1920 = 0.
  Input::SetScreen(1080, 1920, 0);
  Input::BeginFrame();
  Input::FeedPointerDown({0, 0});  // the top-left corner of the window
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(0, 1920));
  Input::FeedPointerMove({1080, 1920});
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(1080, 0));
}

TEST_F(InputTest, RepeatedDownsAndStrayUpsChangeNothing) {
  Input::BeginFrame();
  Input::FeedPointerUp({5, 5});  // never pressed
  ExpectPointer({false, false, false});
  Input::FeedPointerDown({5, 5});
  Input::BeginFrame();
  Input::FeedPointerDown({6, 6});
  ExpectPointer({false, true, false});
  Input::FeedPointerDown({std::nanf(""), 0});  // garbage from the platform is dropped
  // 954 is 960 - 6: the repeated down made no new edge but did move the pointer from (5, 5), and
  // the event with the NaN left it there.
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(6, 954));
}

TEST_F(InputTest, SpaceHeldIsThePointerHeldAtTheMiddleOfTheScreen) {
  Input::BeginFrame();
  // Puts the mouse away from the centre, so the position checked below can only come from Space:
  // 540 / 2 = 270 and 960 / 2 = 480.
  Input::FeedPointerMove({10, 10});
  Input::FeedKey(Key::Space, true);
  ExpectPointer({true, true, false});
  EXPECT_TRUE(Input::GetKeyDown(Key::Space));
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(270, 480));
  Input::BeginFrame();
  Input::FeedKey(Key::Space, true);  // key repeat
  ExpectPointer({false, true, false});
  Input::FeedPointerMove({50, 50});  // hovering does not drag the touch
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(270, 480));
  Input::SetScreen(600, 1000, 0);  // the middle follows the screen
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(300, 500));
  Input::BeginFrame();
  Input::FeedKey(Key::Space, false);
  ExpectPointer({false, false, true});
  EXPECT_TRUE(Input::GetKeyUp(Key::Space));
  // The frame of the release still reports the centre, where Space held the pointer, and not the
  // spot where the mouse hovers.
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(300, 500));
}

// The pointer is held while the mouse or Space holds it; it goes down with the first and up
// with the last. Each step runs in its own frame.
TEST_F(InputTest, MouseAndSpaceMergeIntoOnePointer) {
  enum Action { MouseDown, MouseUp, SpaceDown, SpaceUp };
  struct Step {
    Action action;
    PointerState expect;
    engine::Vec2 position;
  };
  const engine::Vec2 mouse(100, 860);  // fed as (100, 100)
  const engine::Vec2 centre(270, 480);
  // While the mouse button is held the mouse sets the position, even if Space went down first; the
  // centre counts only while Space holds alone. After the last release the position stays with
  // whichever let go last.
  struct Sequence {
    const char* what;
    std::vector<Step> steps;
  } sequences[] = {
      {"mouse first, released first",
       {{MouseDown, {true, true, false}, mouse},
        {SpaceDown, {false, true, false}, mouse},
        {MouseUp, {false, true, false}, centre},
        {SpaceUp, {false, false, true}, centre}}},
      {"space first, released first",
       {{SpaceDown, {true, true, false}, centre},
        {MouseDown, {false, true, false}, mouse},
        {SpaceUp, {false, true, false}, mouse},
        {MouseUp, {false, false, true}, mouse}}},
      {"nested",
       {{SpaceDown, {true, true, false}, centre},
        {MouseDown, {false, true, false}, mouse},
        {MouseUp, {false, true, false}, centre},
        {SpaceUp, {false, false, true}, centre},
        {MouseDown, {true, true, false}, mouse}}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.what);
    // Clears what the sequence before left held, such as a pressed mouse, which would turn the
    // next first press into a repeat.
    Input::Reset();
    int n = 0;
    for (const Step& step : seq.steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      Input::BeginFrame();
      switch (step.action) {
        case MouseDown: Input::FeedPointerDown({100, 100}); break;
        case MouseUp: Input::FeedPointerUp({100, 100}); break;
        case SpaceDown: Input::FeedKey(Key::Space, true); break;
        case SpaceUp: Input::FeedKey(Key::Space, false); break;
      }
      ExpectPointer(step.expect);
      EXPECT_EQ(Input::PointerPosition(), step.position);
    }
  }
}

TEST_F(InputTest, KeysReportDownHeldAndUpPerKey) {
  Input::BeginFrame();
  Input::FeedKey(Key::Q, true);
  Input::FeedKey(Key::Escape, true);
  EXPECT_TRUE(Input::GetKeyDown(Key::Q));
  EXPECT_TRUE(Input::GetKey(Key::Q));
  EXPECT_FALSE(Input::GetKeyDown(Key::F11));
  EXPECT_FALSE(Input::GetPointer());  // only Space is the pointer
  Input::BeginFrame();
  Input::FeedKey(Key::Q, true);  // repeat
  Input::FeedKey(Key::Escape, false);
  EXPECT_FALSE(Input::GetKeyDown(Key::Q));
  EXPECT_TRUE(Input::GetKey(Key::Q));
  EXPECT_TRUE(Input::GetKeyUp(Key::Escape));
  EXPECT_FALSE(Input::GetKey(Key::Escape));
  Input::FeedKey(Key::F12, false);  // released without a press
  EXPECT_FALSE(Input::GetKeyUp(Key::F12));
  Input::BeginFrame();
  EXPECT_FALSE(Input::GetKeyUp(Key::Escape));

  // A value outside the enumeration and Key::Unknown are both dropped when fed, so the queries
  // answer false instead of remembering them.
  const Key outOfRange = static_cast<Key>(9999);
  Input::FeedKey(outOfRange, true);
  Input::FeedKey(Key::Unknown, true);
  EXPECT_FALSE(Input::GetKey(outOfRange));
  EXPECT_FALSE(Input::GetKey(Key::Unknown));
  EXPECT_EQ(engine::KeyName(outOfRange), "Unknown");
}

TEST_F(InputTest, EveryKeyHasItsOwnName) {
  EXPECT_EQ(engine::KeyName(Key::Space), "Space");
  EXPECT_EQ(engine::KeyName(Key::Q), "Q");
  EXPECT_EQ(engine::KeyName(Key::Digit7), "Digit7");
  EXPECT_EQ(engine::KeyName(Key::F12), "F12");
  std::set<std::string_view> names;
  // The set drops duplicates, so two keys sharing a name leave fewer entries than Key::Count. The
  // loop counts on keys being numbered from 0 without gaps.
  for (int k = 0; k < static_cast<int>(Key::Count); ++k) names.insert(engine::KeyName(static_cast<Key>(k)));
  EXPECT_EQ(names.size(), static_cast<size_t>(Key::Count));
}

TEST_F(InputTest, DpiDefaultsWhenThePlatformReportsNone) {
  // Only finite positive values are taken as reported. Infinity needs a check of its own, since it
  // passes a plain comparison with zero, while NaN fails one.
  struct Case {
    float reported, expected;
  } cases[] = {{0, 160}, {-3, 160}, {std::numeric_limits<float>::quiet_NaN(), 160},
               {std::numeric_limits<float>::infinity(), 160}, {326, 326}, {96.5f, 96.5f}};
  for (const Case& c : cases) {
    Input::SetScreen(540, 960, c.reported);
    EXPECT_EQ(Input::Dpi(), c.expected) << c.reported;
  }
  // The last case left 96.5, so the 160 below shows that Reset restores the dpi as well as the
  // screen size.
  Input::Reset();
  EXPECT_EQ(Input::Dpi(), 160.0f);
  EXPECT_EQ(Input::ScreenWidth(), 540);
  EXPECT_EQ(Input::ScreenHeight(), 960);
}

TEST_F(InputTest, AMinimisedWindowsZeroSizeKeepsTheLastScreen) {
  Input::SetScreen(720, 1280, 300);
  // If the zero height were stored, the flip to the bottom would go wrong: a fed y of 100 would
  // come out as 0 - 100 = -100.
  Input::SetScreen(0, 0, 300);
  EXPECT_EQ(Input::ScreenWidth(), 720);
  EXPECT_EQ(Input::ScreenHeight(), 1280);
}

// [SECTION] Scripted input
TEST_F(InputTest, ScriptedEventsApplyInTheBeginFrameOfTheirFrame) {
  // The first BeginFrame after a reset is frame 1, so this event waits for the third call and the
  // two at 5 for the fifth.
  Input::ScriptAtFrame(3, {.kind = Event::Kind::PointerDown, .position = {10, 20}});
  Input::ScriptAtFrame(5, {.kind = Event::Kind::PointerUp, .position = {30, 40}});
  Input::ScriptAtFrame(5, {.kind = Event::Kind::KeyDown, .key = Key::Q});
  Input::BeginFrame();
  Input::BeginFrame();
  EXPECT_FALSE(Input::GetPointer());
  EXPECT_EQ(Input::PendingScriptedEvents(), 3u);
  Input::BeginFrame();
  EXPECT_EQ(Input::FrameIndex(), 3);
  ExpectPointer({true, true, false});
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(10, 20));  // already from the bottom
  Input::BeginFrame();
  ExpectPointer({false, true, false});
  Input::BeginFrame();
  ExpectPointer({false, false, true});
  EXPECT_TRUE(Input::GetKeyDown(Key::Q));
  EXPECT_EQ(Input::PendingScriptedEvents(), 0u);

  // The index already stands at 5. A late event is not lost: the next BeginFrame applies it.
  Input::ScriptAtFrame(1, {.kind = Event::Kind::KeyUp, .key = Key::Q});  // already past
  Input::BeginFrame();
  EXPECT_TRUE(Input::GetKeyUp(Key::Q));
}

TEST_F(InputTest, EventsDueTogetherApplyInQueueOrderSoATapIsDownAndUp) {
  Input::ScriptAtFrame(1, {.kind = Event::Kind::KeyDown, .key = Key::Space});
  Input::ScriptAtFrame(1, {.kind = Event::Kind::KeyUp, .key = Key::Space});
  Input::BeginFrame();
  // With the order swapped, the release would be a stray one and change nothing, and the pointer
  // would remain held.
  ExpectPointer({true, false, true});
}

TEST_F(InputTest, TimedScriptsFollowTheRuntimesUnscaledClock) {
  Input::ScriptAtTime(0.25, {.kind = Event::Kind::KeyDown, .key = Key::Space});
  Input::BeginFrame();  // no runtime: timed events wait
  EXPECT_EQ(Input::PendingScriptedEvents(), 1u);
  engine::Runtime runtime;
  engine::Time::SetTimeScale(0);  // a paused game still gets its scripted taps
  int appliedAt = -1;
  for (int frame = 1; frame <= 10 && appliedAt < 0; ++frame) {
    // The runtime moves its clock first, then BeginFrame compares due times with it. The unscaled
    // time reads 0.1, 0.2 and 0.3, so 0.25 is first reached on frame 3.
    runtime.Frame(0.1);
    Input::BeginFrame();
    if (Input::GetPointerDown()) appliedAt = frame;
  }
  EXPECT_EQ(appliedAt, 3);  // the first frame that starts at or after 0.25 s
  Input::ScriptAtTime(0, {.kind = Event::Kind::KeyUp, .key = Key::Space});
  // The release at time 0 is overdue and the next BeginFrame would apply it. Clearing the script
  // drops it, so Space, pressed by the earlier event, stays held.
  Input::ClearScript();
  Input::BeginFrame();
  EXPECT_TRUE(Input::GetPointer());
}

TEST_F(InputTest, ResetForgetsEverything) {
  Input::SetScreen(100, 200, 300);
  Input::BeginFrame();
  Input::FeedPointerDown({1, 2});
  Input::FeedKey(Key::A, true);
  // Frame 50 is never reached here, so only Reset can empty the queue.
  Input::ScriptAtFrame(50, {});
  Input::Reset();
  ExpectPointer({false, false, false});
  EXPECT_FALSE(Input::GetKey(Key::A));
  EXPECT_EQ(Input::PendingScriptedEvents(), 0u);
  EXPECT_EQ(Input::FrameIndex(), 0);
  EXPECT_EQ(Input::ScreenHeight(), 960);
  // The position goes back to a plain (0, 0), not to the flipped top-left corner, which would be
  // (0, 960).
  EXPECT_EQ(Input::PointerPosition(), engine::Vec2(0, 0));
}

}  // namespace
