// The paused frame behind the pause screen: read once when the pause opens, blurred on a thread
// of its own so that no frame waits for it, shown under the shade when ready.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "game/core/graphic_functions.h"
#include "game/ui/ui_internal.h"

namespace tiptoe::ui_internal {

void PausedFrameBackdrop::Capture(engine::Image frame) {
  Drop();
  if (frame.empty()) return;
  // The same look on any window size: the radius follows the view's width.
  const int radius = std::max(1, static_cast<int>(std::lround(kBlurRadius * frame.width / 540.0)));
  pending_ = std::async(std::launch::async, [frame = std::move(frame), radius]() mutable {
    HC::Core::ParallelGaussianBlur::GaussianBlur(frame, radius);
    return std::move(frame);
  });
}

void PausedFrameBackdrop::Update() {
  const UIScreen* s = screen.Get();
  const bool shown = s && s->isShown();
  if (shown && !wasShown_) {
    engine::Graphics* graphics = engine::Graphics::Current();
    if (graphics && !graphics->isNull()) Capture(graphics->ReadScreen());
  }
  if (!shown && wasShown_) Drop();
  wasShown_ = shown;

  if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  engine::Image blurred = pending_.get();
  eu::RawImage* image = backdrop.Get();
  if (!shown || !image || blurred.empty()) return;
  auto texture = std::make_shared<engine::Texture2D>(std::move(blurred));
  texture->mipmaps = false;
  texture->wrapMode = engine::WrapMode::Clamp;
  texture->name = "Paused frame";
  image->texture = std::move(texture);
  image->gameObject().SetActive(true);
}

void PausedFrameBackdrop::Drop() {
  if (pending_.valid()) pending_.wait();
  pending_ = {};
  if (eu::RawImage* image = backdrop.Get()) {
    image->texture = nullptr;
    image->gameObject().SetActive(false);
  }
}

void PausedFrameBackdrop::OnDestroy() {
  // The blur holds no reference to this component, but its thread must end before the process
  // may: wait for it here.
  if (pending_.valid()) pending_.wait();
}

}  // namespace tiptoe::ui_internal
