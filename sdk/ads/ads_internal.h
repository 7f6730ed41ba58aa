// Internals of the ads module: what the screen side (ads_draw.cpp, the only file that sees the
// renderer and the UI) is given each frame, and the network's claim on the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "sdk/ads/ads.h"

namespace sdk::internal {

struct BannerDraw {
  AdRect rect, badge, textRect;
  engine::Color background;
  std::string text;
};

struct CardDraw {
  AdLayout layout;
  std::string creative;
  std::string network;
  std::string countdown;
};

struct DrawModel {
  std::vector<BannerDraw> banners;
  std::optional<CardDraw> card;
};

// A real window with a real renderer: someone can see and tap the ad.
bool HasInteractiveDisplay();
// A renderer (the null one included) takes 2D quads this frame.
bool CanDraw();
void DrawAds(const DrawModel& model);

// The screen points `claims` answers true for are taken from the UI's event system until the
// claim is released; 0 when none was made.
uint64_t ClaimScreen(std::function<bool(engine::Vec2)> claims);
void ReleaseScreen(uint64_t claim);

}  // namespace sdk::internal
