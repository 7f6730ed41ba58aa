// The ad network's settings file and the SDK key helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/resources/resources.h"
#include "sdk/ads/ads.h"
#include "sdk_test_support.h"

namespace {

using nlohmann::json;
using sdk::AdNetworkSettings;

// Exact comparison of the numbers works here because both sides come from the same decimal text or
// the same default, with no arithmetic in between.
bool SameRange(const sdk::RevenueRange& a, const sdk::RevenueRange& b) {
  return a.min == b.min && a.max == b.max;
}
bool SameUnits(const sdk::AdUnitIds& a, const sdk::AdUnitIds& b) {
  return a.interstitial == b.interstitial && a.rewarded == b.rewarded && a.banner == b.banner;
}
// Every field, so that a bad value is seen to leave all of them alone.
bool SameSettings(const AdNetworkSettings& a, const AdNetworkSettings& b) {
  // The fields are listed by hand. A field added to the settings must be added here too, or a bad
  // value that changes it would pass unnoticed. Two empty initDelay values compare equal.
  return a.sdkKey == b.sdkKey && a.countryCode == b.countryCode && a.seed == b.seed &&
         a.initDelay == b.initDelay && a.loadDelayMin == b.loadDelayMin &&
         a.loadDelayMax == b.loadDelayMax && a.fillRate == b.fillRate &&
         a.displayFailRate == b.displayFailRate && a.missingRevenueRate == b.missingRevenueRate &&
         a.interstitialWatchSeconds == b.interstitialWatchSeconds &&
         a.rewardedWatchSeconds == b.rewardedWatchSeconds &&
         SameRange(a.interstitialRevenue, b.interstitialRevenue) &&
         SameRange(a.rewardedRevenue, b.rewardedRevenue) &&
         SameRange(a.bannerRevenue, b.bannerRevenue) &&
         a.bannerRefreshSeconds == b.bannerRefreshSeconds && a.networks == b.networks &&
         a.creatives == b.creatives && SameUnits(a.androidUnits, b.androidUnits) &&
         SameUnits(a.iosUnits, b.iosUnits) && a.reward.label == b.reward.label &&
         a.reward.amount == b.reward.amount;
}

class AdSettings : public ::testing::Test {
 protected:
  // The content directory is global state, so TearDown sets it back to an empty path for the tests
  // that follow.
  void SetUp() override { engine::Resources::SetContentDir(TIPTOE_TEST_CONTENT_DIR "/sdk"); }
  void TearDown() override { engine::Resources::SetContentDir({}); }
};

TEST_F(AdSettings, AFullFileIsReadIntoEveryFieldWithoutComplaint) {
  sdktest::LogCapture log;
  const AdNetworkSettings s = sdk::LoadAdNetworkSettings("Sdk/AdNetwork");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  EXPECT_TRUE(sdk::IsValidSdkKey(s.sdkKey));
  EXPECT_EQ(s.countryCode, "FR");
  // Above the largest signed 32-bit value, 2147483647, and below 2^32, so a parser reading the
  // seed as a signed int would fail here.
  EXPECT_EQ(s.seed, 4000000000u);
  EXPECT_EQ(s.initDelay, 0.5);
  EXPECT_EQ(s.loadDelayMin, 0.25);
  EXPECT_EQ(s.loadDelayMax, 0.75);
  EXPECT_EQ(s.fillRate, 0.5);
  EXPECT_EQ(s.displayFailRate, 0.1);
  EXPECT_EQ(s.missingRevenueRate, 0.2);
  EXPECT_EQ(s.interstitialWatchSeconds, 3);
  EXPECT_EQ(s.rewardedWatchSeconds, 10);
  EXPECT_TRUE(SameRange(s.rewardedRevenue, {0.02, 0.04}));
  EXPECT_TRUE(SameRange(s.bannerRevenue, {0, 0.0001}));
  EXPECT_EQ(s.bannerRefreshSeconds, 12);
  EXPECT_EQ(s.networks, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(s.reward.label, "coins");
  EXPECT_EQ(s.reward.amount, 5);
  EXPECT_TRUE(SameUnits(s.androidUnits, {"a-int", "a-rew", "a-ban"}));
  EXPECT_TRUE(SameUnits(s.iosUnits, {"i-int", "i-rew", "i-ban"}));
}

TEST_F(AdSettings, ABadValueIsLoggedWithItsKeyAndLeavesEverySettingAtItsDefault) {
  // Each text has exactly one fault: a wrong type, a value out of range, a range with its ends
  // swapped, or a key that is not known. The seed 4294967296 is 2^32, one more than 32 bits hold.
  // Nested keys are expected with their full dotted path.
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"fillRate": 1.5})", "fillRate"},
      {R"({"fillRate": "high"})", "fillRate"},
      {R"({"displayFailRate": -0.1})", "displayFailRate"},
      {R"({"loadDelay": [2, 1]})", "loadDelay"},
      {R"({"loadDelay": -1})", "loadDelay"},
      {R"({"loadDelay": [1]})", "loadDelay"},
      {R"({"initDelay": "soon"})", "initDelay"},
      {R"({"bannerRefresh": 0})", "bannerRefresh"},
      {R"({"watchTime": {"rewarded": 0}})", "watchTime.rewarded"},
      {R"({"watchTime": 5})", "watchTime"},
      {R"({"revenue": {"banner": [0.5]}})", "revenue.banner"},
      {R"({"revenue": {"banner": [0.5, 0.1]}})", "revenue.banner"},
      {R"({"revenue": {"video": [0, 1]}})", "revenue.video"},
      {R"({"countryCode": "USA"})", "countryCode"},
      {R"({"countryCode": "U1"})", "countryCode"},
      {R"({"seed": -3})", "seed"},
      {R"({"seed": 1.5})", "seed"},
      {R"({"seed": 4294967296})", "seed"},
      {R"({"networks": []})", "networks"},
      {R"({"networks": ["A", ""]})", "networks"},
      {R"({"creatives": "One"})", "creatives"},
      {R"({"adUnits": {"android": {"native": "x"}}})", "adUnits.android.native"},
      {R"({"adUnits": {"android": {"banner": 7}}})", "adUnits.android.banner"},
      {R"({"adUnits": {"web": {}}})", "adUnits.web"},
      {R"({"reward": {"label": "coins", "amount": 0}})", "reward"},
      {R"({"reward": {"amount": 3}})", "reward"},
      {R"({"sdkKey": 42})", "sdkKey"},
      {R"({"fillRte": 0.5})", "fillRte"},
  };
  const AdNetworkSettings defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture for each case, so that the count of one line below belongs to this text alone.
    sdktest::LogCapture log;
    const AdNetworkSettings s = sdk::ParseAdNetworkSettings(json::parse(c.text), "Test");
    ASSERT_EQ(log.lines.size(), 1u);
    // rfind with position 0 is a starts-with test. For the rewarded watch time the line must begin
    // with "ADS: Test: watchTime.rewarded: "; the colon after the key keeps a longer key from
    // matching.
    EXPECT_EQ(log.lines[0].rfind("ADS: Test: " + std::string(c.key) + ": ", 0), 0u) << log.lines[0];
    EXPECT_TRUE(SameSettings(s, defaults));
  }
}

TEST_F(AdSettings, NullInitDelayMeansNeverAndASingleLoadDelayIsFixed) {
  sdktest::LogCapture log;
  const AdNetworkSettings s = sdk::ParseAdNetworkSettings(
      json::parse(R"({"initDelay": null, "loadDelay": 0.75, "countryCode": "de"})"), "Test");
  EXPECT_TRUE(log.lines.empty());
  // Null empties the optional, which differs both from a delay of 0 and from a missing key, which
  // leaves the default in place.
  EXPECT_FALSE(s.initDelay.has_value());
  EXPECT_EQ(s.loadDelayMin, 0.75);
  EXPECT_EQ(s.loadDelayMax, 0.75);
  EXPECT_EQ(s.countryCode, "DE");
}

TEST_F(AdSettings, AnUnreadableFileGivesTheDefaultsWithoutAKey) {
  // Whatever keeps the file from being used, the loader has to return normally with plain
  // defaults: an exception would fail the test.
  for (const char* name : {"Sdk/Missing", "Sdk/NotJson", "Sdk/RootArray"}) {
    SCOPED_TRACE(name);
    sdktest::LogCapture log;
    const AdNetworkSettings s = sdk::LoadAdNetworkSettings(name);
    EXPECT_TRUE(SameSettings(s, AdNetworkSettings{}));
    EXPECT_TRUE(s.sdkKey.empty());
    EXPECT_TRUE(log.Contains("ADS: ")) << "the reason is logged";
  }
}

TEST_F(AdSettings, AKeyOfTheWrongShapeIsReportedMaskedNeverInClear) {
  std::string key = sdktest::TestSdkKey();
  // One character short: 85 instead of 86.
  key.pop_back();
  sdktest::LogCapture log;
  const AdNetworkSettings s = sdk::ParseAdNetworkSettings(json{{"sdkKey", key}}, "Test");
  EXPECT_EQ(s.sdkKey, key) << "kept: the network refuses it at start-up";
  ASSERT_EQ(log.lines.size(), 1u);
  // The mask may show the first four characters, so the search starts after them: characters 4 to
  // 15 must not appear in the line.
  EXPECT_EQ(log.lines[0].find(key.substr(4, 12)), std::string::npos);
  EXPECT_NE(log.lines[0].find(sdk::MaskSdkKey(key)), std::string::npos);
}

TEST(SdkKey, MaskingShowsNoMoreThanTheEnds) {
  const std::string key = sdktest::TestSdkKey();
  // A short text is described by its length alone, since showing both ends would give away much of
  // it. For a full key, substr(82) is the last 4 of its 86 characters.
  const struct {
    std::string key, masked;
  } cases[] = {
      {"", "<none>"},
      {"abc", "<3 characters>"},
      {std::string(23, 'x'), "<23 characters>"},
      {key, key.substr(0, 4) + "..." + key.substr(82)},
  };
  for (const auto& c : cases) EXPECT_EQ(sdk::MaskSdkKey(c.key), c.masked);
}

TEST(SdkKey, OnlyEightySixUrlSafeCharactersMakeAKey) {
  const std::string key = sdktest::TestSdkKey();
  EXPECT_TRUE(sdk::IsValidSdkKey(key));
  EXPECT_TRUE(sdk::IsValidSdkKey(std::string(86, '-')));
  // The first three belong to standard base64 and not to its URL-safe form. The zero byte does not
  // end a std::string, and the last one is negative where char is signed.
  for (char bad : {'+', '/', '=', ' ', '\0', '\xC3'}) {
    std::string k = key;
    // Replacing a character in the middle keeps the length at 86, so only the character itself can
    // cause the refusal.
    k[40] = bad;
    EXPECT_FALSE(sdk::IsValidSdkKey(k)) << static_cast<int>(bad);
  }
  EXPECT_FALSE(sdk::IsValidSdkKey(key.substr(1)));
  EXPECT_FALSE(sdk::IsValidSdkKey(key + "A"));
}

// A file that cannot be opened gives an empty string, on which json::parse throws, so a missing
// file still fails the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ShippedSdkSettings, TheGamesAdNetworkAndConsentSettingsAreComplete) {
  const std::string dir = TIPTOE_TEST_CONTENT_DIR "/../../content/Resources/Sdk/";
  sdktest::LogCapture log;
  const AdNetworkSettings s =
      sdk::ParseAdNetworkSettings(json::parse(ReadFile(dir + "AdNetwork.json")), "AdNetwork");
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  EXPECT_TRUE(sdk::IsValidSdkKey(s.sdkKey));
  ASSERT_TRUE(s.initDelay.has_value());
  EXPECT_LT(*s.initDelay, 3.0) << "the loading screen waits at most 3 s for the network";
  EXPECT_GT(s.fillRate, 0.0);
  // The set drops duplicates, so six entries mean six different ids. A single empty id would still
  // count as one of the six, hence the separate check for it.
  const std::set<std::string> ids{s.androidUnits.interstitial, s.androidUnits.rewarded,
                                  s.androidUnits.banner,       s.iosUnits.interstitial,
                                  s.iosUnits.rewarded,         s.iosUnits.banner};
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_FALSE(ids.contains(""));

  const json consent = json::parse(ReadFile(dir + "Consent.json"));
  // Asserted first because operator[] on a const json object must not be given a missing key.
  ASSERT_TRUE(consent.contains("consentRequired"));
  EXPECT_EQ(consent["consentRequired"], true) << "required until answered";
}

}  // namespace
