// The shipped stages against the sound bank: every object that plays a sound finds its clip.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/interactives.h"
#include "game/ui/ui.h"
#include "support/log_capture.h"

namespace {

// Collects the names from the stages themselves instead of a fixed list, so a new object in the
// content is covered without touching this test. The names go into a set, and each is then looked
// up in the bank as a clip key.
TEST(ContentSounds, EveryInteractiveNameThatPlaysASoundHasItsOwnShortClipInTheBank) {
  testsupport::LogCapture logs;
  engine::Runtime runtime;
  tiptoe::RegisterGameplayComponents();
  tiptoe::GameContent content;
  const auto dir = std::filesystem::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";
  ASSERT_TRUE(tiptoe::LoadContent(dir, content)) << logs.All();
  std::set<std::string> names;
  for (const tiptoe::StagesPackData& pack : content.stagesPacks)
    for (const tiptoe::StageData& e : pack.stageData) {
      const engine::GameObject* stage = engine::Resources::Load(*tiptoe::StageResourceName(e.path));
      ASSERT_NE(stage, nullptr) << e.path;
      // Passing true includes inactive children, so objects that a stage switches on later are
      // checked as well.
      for (const tiptoe::InteractiveSound* s :
           stage->GetComponentsInChildren<tiptoe::InteractiveSound>(true)) {
        // The clip key is the name of the enclosing Interactive, not of the object that carries
        // the sound component.
        const tiptoe::Interactive* i = s->gameObject().GetComponentInParent<tiptoe::Interactive>();
        ASSERT_NE(i, nullptr) << s->gameObject().name();
        names.insert(i->interactiveName);
      }
      // These are gathered by their own type, so they count even without a sound component.
      for (const tiptoe::Poop* p : stage->GetComponentsInChildren<tiptoe::Poop>(true))
        names.insert(p->interactiveName);
    }
  // Guards against an empty pass: with no names found, the loop below would check nothing.
  ASSERT_GE(names.size(), 10u);
  const auto& clips = tiptoe::SoundBank::Clips();
  std::map<std::vector<float>, std::string> seen;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = clips.find(name);
    ASSERT_NE(it, clips.end());
    EXPECT_GT(it->second.length(), 0.1);
    EXPECT_LT(it->second.length(), 1.0);
    EXPECT_LT(std::abs(it->second.data().back()), 0.01f);
    // Each object sounds like itself.
    const std::vector<float> samples(it->second.data().begin(), it->second.data().end());
    // The samples are the key, so emplace refuses a second identical clip and returns the entry
    // already there. Names are unique in the set, so a refusal means two different objects share
    // one sound, and other holds the first of them.
    const auto [other, fresh] = seen.emplace(samples, name);
    EXPECT_TRUE(fresh) << "same clip as " << other->second;
  }
}

}  // namespace
