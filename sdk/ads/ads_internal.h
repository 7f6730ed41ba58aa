// Internals of the ads module: what the drawing (ads_draw.cpp, the only file that sees the
// renderer) is given each frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "sdk/ads/ads.h"

namespace sdk::internal {

struct BannerDraw {
  AdRect rect;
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

}  // namespace sdk::internal
