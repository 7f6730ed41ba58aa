#include <gtest/gtest.h>

#include "engine/event/event.h"
#include "engine/random/random.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

using engine::Callback;
using engine::Event;

namespace {
struct Listener : engine::ComponentT<Listener> {
  int hits = 0;
  void OnHit() { ++hits; }
};
}  // namespace

TEST(Event, RaisingWithNoSubscriberDoesNothingAndOrderFollowsSubscription) {
  Event<int> ev;
  ev.Raise(1);
  std::vector<int> order;
  ev.Add([&](int v) { order.push_back(v * 1); });
  ev.Add([&](int v) { order.push_back(v * 10); });
  ev.Raise(2);
  EXPECT_EQ(order, (std::vector<int>{2, 20}));
}

TEST(Event, RemoveTakesTheSameCallbackObjectThatWasAdded) {
  Event<> ev;
  int a = 0;
  Callback<> cb = [&] { ++a; };
  Callback<> lookalike = [&] { ++a; };
  ev.Add(cb);
  ev.Remove(lookalike);  // another lambda, another identity
  ev.Raise();
  EXPECT_EQ(a, 1);
  ev.Remove(cb);
  ev.Raise();
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(ev.Empty());
}

TEST(Event, BoundMethodsCompareByObjectAndMethodAndSkipDestroyedObjects) {
  engine::Runtime rt;
  Event<> ev;
  Listener& l = engine::GameObject::Create("L").AddComponent<Listener>();
  ev.Add(Callback<>::Bind(&l, &Listener::OnHit));
  ev.Raise();
  EXPECT_EQ(l.hits, 1);
  // This Bind makes a second callback object, yet it removes the first, so a subscriber need not
  // keep what it added.
  ev.Remove(Callback<>::Bind(&l, &Listener::OnHit));
  EXPECT_TRUE(ev.Empty());

  ev.Add(Callback<>::Bind(&l, &Listener::OnHit));
  int ownedCalls = 0;
  // A lambda names no object itself, so the listener is passed as its owner; once that is
  // destroyed, the raise skips the lambda.
  ev.Add(Callback<>(&l, [&] { ++ownedCalls; }));
  engine::DestroyImmediate(&l.gameObject());
  ev.Raise();  // must not touch the destroyed listener
  EXPECT_EQ(ownedCalls, 0);
}

TEST(Event, CallbacksChangingTheListDuringARaiseAffectOnlyLaterRaises) {
  Event<> ev;
  std::vector<std::string> log;
  Callback<> second = [&] { log.push_back("second"); };
  Callback<> added = [&] { log.push_back("added"); };
  // Both edits happen while the raise is under way: it still runs second and does not reach added.
  Callback<> first = [&] {
    log.push_back("first");
    ev.Remove(second);
    ev.Add(added);
  };
  ev.Add(first);
  ev.Add(second);
  ev.Raise();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  log.clear();
  ev.Remove(first);
  ev.Raise();
  EXPECT_EQ(log, (std::vector<std::string>{"added"}));
}

TEST(Event, ACallbackMayClearTheListItIsRaisedFrom) {
  Event<> ev;
  int n = 0;
  ev.Add([&] {
    ++n;
    ev.Clear();
  });
  ev.Add([&] { ++n; });
  ev.Raise();
  ev.Raise();
  // The first raise runs both callbacks, 1 + 1 = 2, although the list was cleared in between; the
  // second finds it empty.
  EXPECT_EQ(n, 2);
}

TEST(Random, TheEngineGeneratorRepeatsForASeedAndStaysInRange) {
  engine::Random::InitState(42);
  std::vector<int> first;
  for (int i = 0; i < 20; ++i) first.push_back(engine::Random::Range(0, 10));
  engine::Random::InitState(42);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(engine::Random::Range(0, 10), first[i]);
  for (int i = 0; i < 2000; ++i) {
    int v = engine::Random::Range(-3, 3);
    EXPECT_GE(v, -3);
    // Integer ranges leave out the upper bound, so values run from -3 to 2; the float range may
    // reach 1.5.
    EXPECT_LT(v, 3);
    float f = engine::Random::Range(0.5f, 1.5f);
    EXPECT_GE(f, 0.5f);
    EXPECT_LE(f, 1.5f);
    EXPECT_LE(glm::length(engine::Random::InsideUnitSphere()), 1.0f);
    EXPECT_LE(glm::length(engine::Random::InsideUnitCircle()), 1.0f);
  }
  EXPECT_EQ(engine::Random::Range(5, 5), 5);
}

TEST(Random, TheGeneralGeneratorIsIndependentOfTheEngineStream) {
  engine::Random::InitState(7);
  int a = engine::Random::Range(0, 1000000);
  engine::Random::InitState(7);
  engine::SystemRandom sys;
  for (int i = 0; i < 10; ++i) sys.Next(100);
  // Had sys drawn from the engine's stream, this would be the eleventh draw after the seed and not
  // the first.
  EXPECT_EQ(engine::Random::Range(0, 1000000), a);
  engine::SystemRandom s1(3), s2(3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s1.Next(0, 50), s2.Next(0, 50));
  for (int i = 0; i < 1000; ++i) {
    double d = s1.NextDouble();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
}

// A seeded run makes the same generators in the same order, so they must draw alike; each new one
// still draws differently from the one before it.
TEST(Random, UnseededGeneralGeneratorsFollowASeedOnceOneIsSet) {
  auto draws = [] {
    std::vector<int> out;
    for (int g = 0; g < 3; ++g) {
      engine::SystemRandom r;
      for (int i = 0; i < 8; ++i) out.push_back(r.Next(1000));
    }
    return out;
  };
  engine::SystemRandom::SeedUnseeded(99);
  const std::vector<int> first = draws();
  engine::SystemRandom::SeedUnseeded(99);
  EXPECT_EQ(draws(), first);
  EXPECT_NE(std::vector<int>(first.begin(), first.begin() + 8),
            std::vector<int>(first.begin() + 8, first.begin() + 16));
  engine::SystemRandom::SeedUnseeded(100);
  EXPECT_NE(draws(), first);
  engine::Random::InitState(5);
  const int engineDraw = engine::Random::Range(0, 1000000);
  engine::Random::InitState(5);
  engine::SystemRandom::SeedUnseeded(99);
  draws();
  EXPECT_EQ(engine::Random::Range(0, 1000000), engineDraw) << "the engine's stream is untouched";
  engine::SystemRandom::SeedUnseeded(std::nullopt);
}
