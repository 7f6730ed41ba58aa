/*
 * Drives an animation state machine through controllers built in code or read from JSON, and
 * checks its states, fades, events and log lines. WalkController supplies the shared graph and
 * MakeAnimator puts it on a new game object; a test then sets parameters and either calls Advance
 * with seconds or lets the Runtime's frames do the stepping. Each test has a Runtime alive before
 * it makes an object. Progress is compared as normalizedTime, the time played divided by the
 * state's length, so the expected numbers depend on the lengths in the graph.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/anim/anim.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/test_support.h"
#include "engine/time/time.h"

using engine::Animator;
using engine::AnimatorController;
using engine::AnimConditionMode;
using engine::AnimParamType;
using engine::GameObject;
using engine::Runtime;
using testsupport::LogCapture;

namespace {

// Idle (2 s, loop) -> Walk (0.5 s, loop, speed from "Speed") while "Walk";
// any state -> Hit (1 s, once) on "Hit"; Hit -> Idle at its end; "Mood" is an int.
AnimatorController WalkController() {
  AnimatorController c;
  // The last field is the starting value; for a bool or a trigger, 0 means not set.
  c.parameters = {{"Walk", AnimParamType::Bool, 0},
                  {"Speed", AnimParamType::Float, 1},
                  {"Hit", AnimParamType::Trigger, 0},
                  {"Mood", AnimParamType::Int, 2}};
  // Name, length in seconds, loop, speed, and the parameter that scales the speed; an empty name
  // there leaves the speed fixed.
  c.states = {{"Idle", 2.0f, true, 1.0f, ""},
              {"Walk", 0.5f, true, 1.0f, "Speed"},
              {"Hit", 1.0f, false, 1.0f, ""}};
  // The third field is the fade as a share of the state being left: Idle to Walk takes 0.25 of 2
  // s, so 0.5 s, and 0 switches at once. The fifth is the exit time, with -1 for none. Hit to Idle
  // has no conditions and depends on its exit time of 1, the end of Hit. An empty source matches
  // any state.
  c.transitions = {
      {"Idle", "Walk", 0.25f, 0.0f, -1.0f, {{"Walk", AnimConditionMode::If, 0}}},
      {"Walk", "Idle", 0.0f, 0.0f, -1.0f, {{"Walk", AnimConditionMode::IfNot, 0}}},
      {"", "Hit", 0.0f, 0.0f, -1.0f, {{"Hit", AnimConditionMode::If, 0}}},
      {"Hit", "Idle", 0.5f, 0.0f, 1.0f, {}},
  };
  return c;
}

// Returns a reference to a component that belongs to its game object, so it must not be used after
// that object or the Runtime is gone. The name "Puppet" matters: the expected log lines quote it.
Animator& MakeAnimator(AnimatorController c = WalkController()) {
  Animator& a = GameObject::Create("Puppet").AddComponent<Animator>();
  a.SetController(std::move(c));
  return a;
}

}  // namespace

TEST(Animator, ParametersKeepTheirValuesAndTypesAndBadNamesAreLoggedOnce) {
  Runtime rt;
  Animator& a = MakeAnimator();
  EXPECT_FLOAT_EQ(a.GetFloat("Speed"), 1.0f);  // defaults
  EXPECT_EQ(a.GetInteger("Mood"), 2);
  a.SetFloat("Speed", 2.5f);
  a.SetInteger("Mood", -3);
  a.SetBool("Walk", true);
  a.SetTrigger("Hit");
  EXPECT_FLOAT_EQ(a.GetFloat("Speed"), 2.5f);
  EXPECT_EQ(a.GetInteger("Mood"), -3);
  EXPECT_TRUE(a.GetBool("Walk"));
  EXPECT_TRUE(a.GetTrigger("Hit"));
  a.ResetTrigger("Hit");
  EXPECT_FALSE(a.GetTrigger("Hit"));

  LogCapture log;
  a.SetFloat("Walk", 3.0f);  // a bool, not a float
  // Repeats the same mistake on purpose: the four bad calls here must give two log lines, one for
  // each name.
  a.SetFloat("Walk", 4.0f);
  EXPECT_TRUE(a.GetBool("Walk"));
  EXPECT_FALSE(a.GetBool("Nope"));
  EXPECT_FALSE(a.GetBool("Nope"));
  // A NaN is dropped and the old 2.5 stays; the exact log comparison below shows that this adds no
  // line.
  a.SetFloat("Speed", NAN);
  EXPECT_FLOAT_EQ(a.GetFloat("Speed"), 2.5f);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"ANIM: \"Puppet\": parameter \"Walk\" is a bool, not a float",
                                      "ANIM: \"Puppet\": no parameter \"Nope\""}));
  EXPECT_TRUE(a.HasParameter("Mood"));
  EXPECT_FALSE(a.HasParameter("Nope"));
}

TEST(Animator, ATransitionCrossFadesOverNormalisedTimeOfTheStateItLeaves) {
  Runtime rt;
  Animator& a = MakeAnimator();
  ASSERT_TRUE(a.currentState().IsName("Idle"));
  a.Advance(0.5f);
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 0.25f);  // 0.5 s of a 2 s state
  EXPECT_FALSE(a.IsInTransition());

  a.SetBool("Walk", true);
  // Conditions are looked at after time has moved, so this 0.1 s goes wholly to Idle and the fade
  // starts at 0.
  a.Advance(0.1f);  // the transition starts at the end of this advance
  ASSERT_TRUE(a.IsInTransition());
  EXPECT_TRUE(a.nextState().IsName("Walk"));
  EXPECT_FLOAT_EQ(a.transitionProgress(), 0.0f);
  // 0.25 of Idle's 2 s: a 0.5 s fade; both states move meanwhile.
  a.Advance(0.25f);
  EXPECT_FLOAT_EQ(a.transitionProgress(), 0.5f);
  EXPECT_FLOAT_EQ(a.nextState().normalizedTime, 0.5f);  // 0.25 s of a 0.5 s state
  // Idle has played 0.5 + 0.1 + 0.25 = 0.85 s of its 2 s, so it keeps moving while it fades out.
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 0.425f);
  a.Advance(0.25f);
  EXPECT_FALSE(a.IsInTransition());
  EXPECT_TRUE(a.currentState().IsName("Walk"));
  // Walk has played both halves of the fade, 0.5 s of 0.5 s. Becoming the current state does not
  // restart it, and a loop's normalizedTime is not wrapped.
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 1.0f);
  // The speed parameter doubles the walk; a looping state's phase wraps.
  a.SetFloat("Speed", 2.0f);
  a.Advance(0.1f);
  // 0.1 s at double speed is 0.2 s, or 0.4 of Walk's length, added to the 1.0 already there.
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 1.4f);
  EXPECT_NEAR(a.currentState().Phase(), 0.4f, 1e-5f);
  // No fade back: at once.
  a.SetBool("Walk", false);
  a.Advance(0.01f);
  EXPECT_TRUE(a.currentState().IsName("Idle"));
  // The 0.01 s was spent in Walk before the switch; none of it carries over into Idle.
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 0.0f);
}

TEST(Animator, ATriggerFiresOneTransitionFromAnyStateAndIsConsumedAndExitTimeReturns) {
  Runtime rt;
  Animator& a = MakeAnimator();
  std::vector<std::string> started;
  a.stateStarted() += [&](const Animator&, std::string_view s) { started.emplace_back(s); };
  a.SetBool("Walk", true);
  a.Advance(0.1f);
  // Longer than the 0.5 s fade, so Walk is the current state when the trigger is set.
  a.Advance(1.0f);  // into Walk
  a.SetTrigger("Hit");
  a.Advance(0.1f);
  EXPECT_TRUE(a.currentState().IsName("Hit"));
  EXPECT_FALSE(a.GetTrigger("Hit"));
  // Hit plays once, holds at its end, and then fades to Idle (though Walk is still set, the
  // any-state transition does not fire again without the trigger).
  a.Advance(0.95f);
  // Hit began at 0 at the end of the previous advance, so it is now at 0.95, just short of its
  // exit time.
  EXPECT_TRUE(a.currentState().IsName("Hit"));
  EXPECT_FALSE(a.IsInTransition());
  a.Advance(0.1f);
  // 0.95 + 0.1 would be 1.05, but a state that does not loop stops at 1.
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 1.0f);
  EXPECT_TRUE(a.nextState().IsName("Idle"));
  // Idle is listed although its fade has only begun: stateStarted is raised when a transition
  // starts, not when it completes.
  EXPECT_EQ(started, (std::vector<std::string>{"Walk", "Hit", "Idle"}));
}

TEST(Animator, PlayAndCrossFadeByNameAndUnknownStatesAreIgnored) {
  Runtime rt;
  Animator& a = MakeAnimator();
  // The second argument is a normalised start time, so Hit begins halfway through.
  a.Play("Hit", 0.5f);
  EXPECT_TRUE(a.currentState().IsName("Hit"));
  EXPECT_FLOAT_EQ(a.currentState().normalizedTime, 0.5f);
  a.CrossFade("Walk", 0.2f, 0.1f);  // 0.2 of Hit's 1 s
  EXPECT_TRUE(a.nextState().IsName("Walk"));
  a.Advance(0.1f);
  EXPECT_FLOAT_EQ(a.transitionProgress(), 0.5f);
  // A second cross-fade completes the first, then fades from it.
  a.CrossFade("Idle", 1.0f);
  // The first fade was only half done, yet Walk becomes the current state at once, which leaves
  // room for Idle as the next one.
  EXPECT_TRUE(a.currentState().IsName("Walk"));
  EXPECT_TRUE(a.nextState().IsName("Idle"));
  LogCapture log;
  a.Play("Nowhere");
  EXPECT_TRUE(a.currentState().IsName("Walk"));
  EXPECT_TRUE(log.Contains("ANIM: \"Puppet\": no state \"Nowhere\""));
}

TEST(Animator, AdvancesEachFrameByItsUpdateModeAndRaisesUpdatedAfterwards) {
  struct Case {
    engine::AnimUpdateMode mode;
    float expectedSeconds;  // after 10 frames of 0.02 s at time scale 0.5
  };
  const Case cases[] = {{engine::AnimUpdateMode::Normal, 0.1f},
                        {engine::AnimUpdateMode::UnscaledTime, 0.2f},
                        {engine::AnimUpdateMode::Fixed, 0.1f}};
  for (const Case& c : cases) {
    // A frame of 0.02 s at half scale is 0.01 s of game time, exactly one fixed step, so all three
    // modes raise updated ten times in ten frames.
    Runtime rt({.time = {.fixedDeltaTime = 0.01f}});
    engine::Time::SetTimeScale(0.5f);
    Animator& a = MakeAnimator();
    a.SetUpdateMode(c.mode);
    int raised = 0;
    float seen = -1;
    a.updated() += [&](const Animator& an) {
      ++raised;
      seen = an.currentState().normalizedTime;
    };
    rt.AdvanceFrames(10, 0.02);
    // The divisor is Idle's 2 s length: 0.1 s gives 0.05 and 0.2 s gives 0.1.
    EXPECT_NEAR(a.currentState().normalizedTime, c.expectedSeconds / 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(seen, a.currentState().normalizedTime) << "the hook sees this frame's state";
    EXPECT_EQ(raised, 10);
    a.SetEnabled(false);
    rt.AdvanceFrames(3, 0.02);
    EXPECT_EQ(raised, 10);
  }
}

TEST(Animator, ACopyHasTheSameStateAndNoSubscribers) {
  Runtime rt;
  Animator& a = MakeAnimator();
  a.SetBool("Walk", true);
  // Leaves the original at the start of its fade to Walk, so the copy has a running transition to
  // take over as well as a parameter.
  a.Advance(0.1f);
  int raised = 0;
  a.updated() += [&](const Animator&) { ++raised; };
  GameObject* copy = engine::Instantiate(a.gameObject());
  Animator* b = copy->GetComponent<Animator>();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->GetBool("Walk"));
  EXPECT_TRUE(b->nextState().IsName("Walk"));
  b->Advance(0.1f);
  EXPECT_EQ(raised, 0);
  // Both names read "Walk", so the addresses are compared. A copy that still pointed at the
  // original's text would be left dangling once the original was destroyed.
  EXPECT_NE(b->nextState().name.data(), a.nextState().name.data())
      << "names point into its own copy";
}

TEST(AnimatorController, ReadsItsJsonFormAndSkipsWhatIsWrongWithALogLine) {
  const auto json = nlohmann::json::parse(R"({
    "parameters": [{"name": "Open", "type": "trigger"}, {"name": "Speed", "default": 2},
                   {"name": "Bad", "type": "colour"}, 7],
    "states": [{"name": "Closed", "loop": false}, {"name": "Opening", "length": 0.5},
               {"name": "Broken", "length": "long"}],
    "transitions": [{"from": "Closed", "to": "Opening", "duration": 0,
                     "conditions": [{"parameter": "Open", "mode": "If"}]},
                    {"to": "Closed", "exitTime": 1, "colour": 1}],
    "defaultState": "Closed"
  })");
  LogCapture log;
  std::optional<AnimatorController> c = AnimatorController::FromJson(json, "Anim/Chest");
  ASSERT_TRUE(c.has_value());
  // Four entries give three parameters: the bare 7 is dropped, while "Bad" stays despite its
  // unknown type. A wrong field costs only that field, a wrong entry the whole entry.
  ASSERT_EQ(c->parameters.size(), 3u);
  EXPECT_EQ(c->parameters[0].type, AnimParamType::Trigger);
  // "Speed" gives no type, so Float is the default.
  EXPECT_EQ(c->parameters[1].type, AnimParamType::Float);
  EXPECT_FLOAT_EQ(c->parameters[1].defaultValue, 2.0f);
  ASSERT_EQ(c->states.size(), 3u);
  EXPECT_FALSE(c->states[0].loop);
  EXPECT_FLOAT_EQ(c->states[1].length, 0.5f);
  EXPECT_FLOAT_EQ(c->states[2].length, 1.0f);  // kept its default
  ASSERT_EQ(c->transitions.size(), 2u);
  // A missing "from" reads as the empty name, which means any state. The unknown "colour" key is
  // logged but does not cost the transition.
  EXPECT_EQ(c->transitions[1].from, "");
  EXPECT_EQ(c->defaultState, "Closed");
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "ANIM: Anim/Chest: parameters[2].type: not one of the known names",
                           "ANIM: Anim/Chest: parameters[3]: not an object",
                           "ANIM: Anim/Chest: states[2].length: not a number",
                           "ANIM: Anim/Chest: transitions[1]: unknown key \"colour\""}));
  // The top level must be an object; otherwise there is no controller at all. This comes after the
  // log comparison, so it cannot disturb the exact list.
  EXPECT_FALSE(AnimatorController::FromJson(nlohmann::json::array(), "Anim/X").has_value());

  // And it runs: the trigger opens the chest at once.
  Runtime rt;
  Animator& a = MakeAnimator(*c);
  a.SetTrigger("Open");
  a.Advance(0.01f);
  EXPECT_TRUE(a.currentState().IsName("Opening"));
}

TEST(Animator, AControllerWithBadReferencesKeepsWhatWorks) {
  Runtime rt;
  AnimatorController c = WalkController();
  c.states.push_back({"Idle", 1, true, 1, ""});      // repeated
  c.states.push_back({"Zero", 0, true, 1, "Walk"});  // no length, a bool as speed
  c.transitions.push_back({"Idle", "Nowhere", 0.1f, 0, -1, {{"Walk", AnimConditionMode::If, 0}}});
  c.transitions.push_back({"Idle", "Hit", 0.1f, 0, -1, {{"Mood", AnimConditionMode::If, 0}}});
  // With no condition and an exit time of -1, nothing would say when this transition should fire.
  c.transitions.push_back({"Idle", "Hit", 0.1f, 0, -1, {}});
  c.defaultState = "Missing";
  LogCapture log;
  Animator& a = MakeAnimator(c);
  // Three states from WalkController plus "Zero"; the second "Idle" is dropped, which puts "Zero"
  // at index 3.
  EXPECT_EQ(a.controller().states.size(), 4u);
  // A length of 0 cannot divide time, so it is replaced by 1.
  EXPECT_FLOAT_EQ(a.controller().states[3].length, 1.0f);
  EXPECT_TRUE(a.controller().states[3].speedParameter.empty());
  // The unknown default falls back to Idle, the first state in the list.
  EXPECT_TRUE(a.currentState().IsName("Idle"));
  // One line for each mistake: the repeated state, the zero length, the bool used as speed, the
  // three transitions and the default state.
  EXPECT_EQ(log.lines.size(), 7u);
  EXPECT_TRUE(log.Contains("transition \"Idle\" -> \"Nowhere\" names an unknown state"));
  EXPECT_TRUE(log.Contains("condition on \"Mood\" does not fit a parameter"));
  EXPECT_TRUE(log.Contains("has neither conditions nor an exit time"));
  EXPECT_TRUE(log.Contains("default state \"Missing\" is unknown"));
  // What is left still works.
  a.SetBool("Walk", true);
  a.Advance(0.1f);
  EXPECT_TRUE(a.nextState().IsName("Walk"));
}

TEST(Animator, ATemplateLoadsItsControllerResourceAtAwake) {
  Runtime rt;
  // The template below names its component by the string "Animator", so the type is registered
  // before anything is loaded.
  engine::RegisterAnimComponents();
  // The process number keeps test processes running at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tiptoe_anim_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Resources" / "Anim");
  // The unnamed stream closes at the end of the statement, so the file is complete before Load
  // reads it.
  std::ofstream(dir / "Resources" / "Anim" / "Lid.json")
      << R"({"parameters": [{"name": "Open", "type": "trigger"}],
             "states": [{"name": "Shut"}, {"name": "Open", "length": 0.5, "loop": false}],
             "transitions": [{"from": "Shut", "to": "Open", "duration": 0,
                              "conditions": [{"parameter": "Open", "mode": "If"}]}]})";
  std::ofstream(dir / "Resources" / "Chest.json")
      << R"({"components": [{"type": "Animator", "fields": {"controller": "Anim/Lid",
             "speed": 2, "updateMode": "UnscaledTime"}}],
             "children": [{"name": "Broken", "components": [{"type": "Animator",
             "fields": {"controller": "Anim/Missing"}}]}]})";
  engine::Resources::SetContentDir(dir);
  GameObject* chest = engine::Resources::Load("Chest");
  ASSERT_NE(chest, nullptr);
  // Opened after Load, so the complaint about "Anim/Missing" checked below has to come from making
  // the copy or later, not from reading the template.
  LogCapture log;
  GameObject* copy = engine::Instantiate(*chest);
  Animator* a = copy->GetComponent<Animator>();
  EXPECT_TRUE(a->currentState().IsName("Shut"));
  EXPECT_EQ(a->updateMode(), engine::AnimUpdateMode::UnscaledTime);
  a->SetTrigger("Open");
  engine::Time::SetTimeScale(0);  // unscaled time runs on
  rt.AdvanceFrames(6, 0.02);      // one frame to open, five at double speed: 0.2 s of 0.5
  EXPECT_TRUE(a->currentState().IsName("Open"));
  EXPECT_NEAR(a->currentState().normalizedTime, 0.4f, 1e-4f);
  // A missing controller is logged; that animator has no states and does nothing.
  EXPECT_TRUE(log.Contains("Anim/Missing"));
  Animator* broken = copy->transform().Find("Broken")->gameObject().GetComponent<Animator>();
  EXPECT_FALSE(broken->currentState().valid());
  std::filesystem::remove_all(dir);
}
