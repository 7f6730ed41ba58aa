// Shared fixtures of the monetisation tests: the session core's world with every analytics
// report written down, and on top of it an ad network and an ads controller.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/time/time.h"
#include "game/core/core_test_support.h"
#include "game/monetisation/monetisation.h"
#include "sdk/sdk_test_support.h"
#include "tween/tween.h"

namespace monettest {

// Every report of both analytics services, in order.
class Reports {
 public:
  Reports() : cb_([this](const sdk::AnalyticsRecord& r) { records.push_back(r); }) {
    sdk::AnalyticsReported() += cb_;
  }
  ~Reports() { sdk::AnalyticsReported() -= cb_; }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  std::vector<sdk::AnalyticsRecord> Named(std::string_view event) const {
    std::vector<sdk::AnalyticsRecord> out;
    for (const auto& r : records)
      if (r.event == event) out.push_back(r);
    return out;
  }
  // "event/ad_type/placement/result" of every ad report, in order.
  std::vector<std::string> AdReports() const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.event.rfind("video_ads_", 0) != 0) continue;
      out.push_back(r.event + "/" + Text(r.params, "ad_type") + "/" + Text(r.params, "placement") +
                    "/" + Text(r.params, "result"));
    }
    return out;
  }
  static std::string Text(const sdk::EventParams& p, std::string_view key) {
    const sdk::ParamValue* v = p.Find(key);
    if (!v) return "<absent>";
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return "<not text>";
  }
  static int Int(const sdk::EventParams& p, std::string_view key) {
    const sdk::ParamValue* v = p.Find(key);
    if (const auto* i = v ? std::get_if<int32_t>(v) : nullptr) return *i;
    ADD_FAILURE() << key << " is not an int";
    return -999;
  }
  static std::vector<std::string> Keys(const sdk::EventParams& p) {
    std::vector<std::string> out;
    for (const auto& [k, v] : p) out.push_back(k);
    return out;
  }

  std::vector<sdk::AnalyticsRecord> records;

 private:
  engine::Callback<const sdk::AnalyticsRecord&> cb_;
};

class MonetisationTest : public coretest::CoreTest {
 protected:
  MonetisationTest() { tiptoe::ResetMonetisationStatics(); }
  ~MonetisationTest() override {
    tiptoe::ResetMonetisationStatics();
    tween::Manager::Reset();
  }


 public:
  // Frames of 0.25 s so that every deadline of the tests lands on a frame.
  void Frames(int n) { runtime().AdvanceFrames(n, 0.25); }
  void RunSeconds(double s) { Frames(static_cast<int>(std::lround(s / 0.25))); }
  double Now() const { return engine::Time::UnscaledTime(); }

  Reports reports;
};

// A controller over an installed network configured like the sdk tests (round delays: init
// 1 s, loads 0.5 s, interstitial 5 s, rewarded 15 s).
class AdsTest : public MonetisationTest {
 protected:
  ~AdsTest() override {
    if (ads_) engine::DestroyImmediate(&ads_->gameObject());
    network_.reset();
  }

  struct Options {
    sdk::AdNetworkSettings settings = sdktest::TestSettings();
    sdk::AdClosing closing = sdk::AdClosing::ByPlayer;
    bool enableAds = true;
    bool load = true;  // run until both ads are loaded
  };

  // The network and the controller, configured before the controller is created.
  void Start(Options o) {
    network_ = std::make_unique<sdk::AdNetwork>(o.settings, o.closing);
    journal.Attach(*network_);
    sdk::AdNetwork::Install(network_.get());
    engine::GameObjectDef def;
    def.name = "ADManager";
    def.active = false;
    auto& go = engine::GameObject::Create(def);
    tiptoe::ADManager& ads = go.AddComponent<tiptoe::ADManager>();
    ads.Configure(o.settings);
    ads.enableAds = o.enableAds;
    ads_ = &ads;
    go.SetActive(true);  // Awake
    if (o.load) {
      RunSeconds(1.5);
      ASSERT_TRUE(network_->IsInterstitialReady(sdktest::kInterstitialUnit));
      ASSERT_TRUE(network_->IsRewardedAdReady(sdktest::kRewardedUnit));
    }
  }
  void Start() { Start(Options{}); }

 public:
  tiptoe::ADManager& ads() { return *ads_.Get(); }
  sdk::AdNetwork& network() { return *network_; }

  sdktest::Journal journal;

  engine::Ref<tiptoe::ADManager> ads_;
  std::unique_ptr<sdk::AdNetwork> network_;
};

}  // namespace monettest
