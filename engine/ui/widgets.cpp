// Widgets: selectables with their colour tint, buttons, toggles, sliders and input fields.
#include <algorithm>
#include <cmath>

#include "engine/time/time.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

using internal::DecodeUtf8;
using internal::EncodeUtf8;

// [SECTION] Selectable
Selectable::Selectable(const Selectable& other)
    : Component(other),
      IPointerDownHandler(other),
      IPointerUpHandler(other),
      interactable(other.interactable),
      targetGraphic(other.targetGraphic),
      transition(other.transition),
      normalColor(other.normalColor),
      pressedColor(other.pressedColor),
      disabledColor(other.disabledColor) {}

void Selectable::VisitFields(FieldVisitor& v) {
  v.Field("interactable", interactable);
  v.Field("targetGraphic", targetGraphic);
  v.Field("transition", transition);
  v.Field("normalColor", normalColor);
  v.Field("pressedColor", pressedColor);
  v.Field("disabledColor", disabledColor);
}

// HasGameObject() comes first because the later tests need gameObject(). A CanvasGroup can block
// this widget even when its own flag is set.
bool Selectable::IsInteractable() const {
  return interactable && HasGameObject() && isActiveAndEnabled() && CanvasGroup::AllowsInteraction(gameObject());
}

// An assigned target wins. Otherwise the Graphic on this object is used, and null comes back when
// there is neither.
Graphic* Selectable::activeTargetGraphic() const {
  if (Graphic* g = targetGraphic.Get()) return g;
  return HasGameObject() ? GetComponent<Graphic>() : nullptr;
}

void Selectable::OnPointerDown(PointerEventData& /*e*/) {
  if (IsInteractable()) pressed_ = true;
}

// Clears the press with no IsInteractable() test, so a widget disabled between press and release
// does not keep its pressed colour.
void Selectable::OnPointerUp(PointerEventData& /*e*/) { pressed_ = false; }

void Selectable::OnDisable() {
  pressed_ = false;
  if (EventSystem::selected() == this) EventSystem::SetSelected(nullptr);
  ApplyTransition();
}

void Selectable::LateUpdate() { ApplyTransition(); }

// Recomputed every LateUpdate, because interactable, the colours and the groups above can change
// without a call into this class. Disabled outranks pressed.
void Selectable::ApplyTransition() {
  if (transition != Transition::ColorTint) return;
  Graphic* g = activeTargetGraphic();
  if (!g) return;
  g->SetTint(!IsInteractable() ? disabledColor : pressed_ ? pressedColor : normalColor);
}

// [SECTION] Button
void Button::OnPointerClick(PointerEventData& /*e*/) { Press(); }

// The result tells the caller whether onClick was raised.
bool Button::Press() {
  if (!IsInteractable()) return false;
  onClick.Raise();
  return true;
}

// [SECTION] Toggle
void Toggle::VisitFields(FieldVisitor& v) {
  Selectable::VisitFields(v);
  v.Field("isOn", isOn_);
  v.Field("graphic", graphic);
}

// State and graphic are updated before the event, so a listener sees the new state. Setting the
// same value raises nothing, which also ends a loop of listeners echoing it back.
void Toggle::SetIsOn(bool on) {
  if (on == isOn_) return;
  isOn_ = on;
  ShowGraphic();
  onValueChanged.Raise(isOn_);
}

// Has no early return, so the graphic is brought in line even when the value is unchanged.
void Toggle::SetIsOnWithoutNotify(bool on) {
  isOn_ = on;
  ShowGraphic();
}

void Toggle::OnPointerClick(PointerEventData& /*e*/) {
  if (IsInteractable()) SetIsOn(!isOn_);
}

void Toggle::OnEnable() { ShowGraphic(); }

void Toggle::ShowGraphic() const {
  if (Graphic* g = graphic.Get(); g && g->enabled() != isOn_) g->SetEnabled(isOn_);
}

// [SECTION] Slider
void Slider::VisitFields(FieldVisitor& v) {
  Selectable::VisitFields(v);
  v.Field("minValue", minValue);
  v.Field("maxValue", maxValue);
  v.Field("wholeNumbers", wholeNumbers);
  v.Field("value", value_);
  v.Field("direction", direction);
  v.Field("fillRect", fillRect);
  v.Field("handleRect", handleRect);
}

// Limits may be given in either order: with minValue 10 and maxValue 0, an input of 12 gives 10.
// Rounding can leave the range, hence the second clamp: for limits 0.5 to 3.5, 3.5 rounds to 4 and
// comes back as 3.
float Slider::Clean(float v) const {
  const float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  if (!(lo <= hi)) return 0.0f;  // NaN limits
  // NaN fails every comparison, so std::clamp would let it through.
  if (!(v == v)) v = lo;
  v = std::clamp(v, lo, hi);
  return wholeNumbers ? std::clamp(std::round(v), std::ceil(lo), std::floor(hi)) : v;
}

// Cleaned on every read because the limits and wholeNumbers can change after value_ was stored. If
// 8 is stored and maxValue drops from 10 to 5, this returns 5 while value_ stays 8.
float Slider::value() const { return Clean(value_); }

// Compares cleaned values, so pushing past a limit the slider already sits on raises nothing.
// Visuals are updated before listeners run.
void Slider::SetValue(float v) {
  const float before = value();
  value_ = Clean(v);
  UpdateVisuals();
  if (value() != before) onValueChanged.Raise(value());
}

void Slider::SetValueWithoutNotify(float v) {
  value_ = Clean(v);
  UpdateVisuals();
}

float Slider::normalizedValue() const {
  // Equal limits leave no span to divide by.
  if (minValue == maxValue) return 0.0f;
  return math::InverseLerp(minValue, maxValue, value());
}

void Slider::SetNormalizedValue(float v) {
  if (!(v == v)) v = 0.0f;
  // The limits go in unsorted, so a reversed range keeps its direction: with minValue 10 and
  // maxValue 0, 0.25 gives 7.5.
  SetValue(math::LerpUnclamped(minValue, maxValue, math::Clamp01(v)));
}

// Measures the pointer along the parent of the fill or handle, since UpdateVisuals places both by
// anchors, which are fractions of that parent. For a track from x -100 to 100, a pointer at local
// x 50 gives 0.75 left to right and 0.25 right to left.
void Slider::SetFromPointer(const PointerEventData& e) {
  RectTransform* track = nullptr;
  for (RectTransform* r : {fillRect.Get(), handleRect.Get()}) {
    // The first parent found is kept, so fillRect takes precedence over handleRect.
    if (track || !r || !r->transform().parent()) continue;
    track = internal::FindExact<RectTransform>(r->transform().parent()->gameObject());
  }
  if (!track) track = internal::FindExact<RectTransform>(gameObject());
  if (!track) return;
  const Canvas* c = track->canvas();
  Vec2 local;
  // When the point cannot be mapped onto the track's plane, the value stays as it was.
  if (!ScreenPointToLocalPointInRectangle(*track, e.position, c ? c->eventCamera() : nullptr, local)) return;
  const Rect r = track->rect();
  const bool horizontalAxis = direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft;
  float t = horizontalAxis ? math::InverseLerp(r.x, r.xMax(), local.x) : math::InverseLerp(r.y, r.yMax(), local.y);
  if (direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom) t = 1.0f - t;
  SetNormalizedValue(t);
}

void Slider::OnPointerDown(PointerEventData& e) {
  Selectable::OnPointerDown(e);
  if (IsInteractable()) SetFromPointer(e);
}

// Lets small movements count as a drag at once, so the handle follows the pointer without an
// initial dead zone.
void Slider::OnInitializePotentialDrag(PointerEventData& e) { e.useDragThreshold = false; }

void Slider::OnDrag(PointerEventData& e) {
  if (IsInteractable()) SetFromPointer(e);
}

void Slider::OnEnable() { UpdateVisuals(); }

// Limits and direction can change without a setter, so the anchors are checked each frame. The
// base call keeps the colour tint running.
void Slider::LateUpdate() {
  UpdateVisuals();
  Selectable::LateUpdate();
}

// Along the slider's axis the fill spans the value and the handle's anchors meet at it; across the
// axis both stay stretched from 0 to 1. At n = 0.25, left to right fills 0 to 0.25 with the handle
// at 0.25, and right to left fills 0.75 to 1 with the handle at 0.75.
void Slider::UpdateVisuals() {
  const float n = normalizedValue();
  Vec2 fillMin(0.0f), fillMax(1.0f), handleMin(0.0f), handleMax(1.0f);
  switch (direction) {
    case SliderDirection::LeftToRight:
      fillMax.x = n;
      handleMin.x = handleMax.x = n;
      break;
    case SliderDirection::RightToLeft:
      fillMin.x = 1.0f - n;
      handleMin.x = handleMax.x = 1.0f - n;
      break;
    case SliderDirection::BottomToTop:
      fillMax.y = n;
      handleMin.y = handleMax.y = n;
      break;
    case SliderDirection::TopToBottom:
      fillMin.y = 1.0f - n;
      handleMin.y = handleMax.y = 1.0f - n;
      break;
  }
  // Anchors are written only when they differ, since this runs every frame.
  if (RectTransform* f = fillRect.Get(); f && (f->anchorMin() != fillMin || f->anchorMax() != fillMax))
    f->SetAnchors(fillMin, fillMax);
  if (RectTransform* h = handleRect.Get(); h && (h->anchorMin() != handleMin || h->anchorMax() != handleMax))
    h->SetAnchors(handleMin, handleMax);
}

// [SECTION] InputField
void InputField::VisitFields(FieldVisitor& v) {
  Selectable::VisitFields(v);
  v.Field("text", text_);
  v.Field("textComponent", textComponent);
  v.Field("placeholder", placeholder);
  v.Field("characterLimit", characterLimit);
  v.Field("contentType", contentType);
  v.Field("caretColor", caretColor);
  v.Field("caretWidth", caretWidth);
  v.Field("caretBlinkRate", caretBlinkRate);
}

namespace {
bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool IsAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Whether `c` may go at `pos` of `current` for the content type.
bool Accepts(ContentType type, char32_t c, const std::u32string& current, size_t pos) {
  // Applies to every content type, so even Standard text takes no tabs or line breaks.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;  // control characters
  switch (type) {
    case ContentType::Standard: return true;
    case ContentType::Alphanumeric: return IsDigit(c) || IsAsciiLetter(c);
    case ContentType::IntegerNumber:
      // Position alone is not enough: with the caret at 0 in "-5", a second minus would pass
      // without the search.
      return IsDigit(c) || (c == U'-' && pos == 0 && current.find(U'-') == std::u32string::npos);
    case ContentType::DecimalNumber:
      if (IsDigit(c)) return true;
      if (c == U'-') return pos == 0 && current.find(U'-') == std::u32string::npos;
      if (c == U'.') return current.find(U'.') == std::u32string::npos;
      return false;
  }
  return false;
}
}  // namespace

// Each character is judged against what has been kept so far. As a DecimalNumber, "1a.2.3" becomes
// "1.23", or "1.2" with a characterLimit of 3. The limit counts code points, not bytes, and zero
// or less means none.
std::string InputField::Filter(std::string_view utf8) const {
  std::u32string out;
  for (char32_t c : DecodeUtf8(utf8)) {
    if (characterLimit > 0 && out.size() >= static_cast<size_t>(characterLimit)) break;
    if (Accepts(contentType, c, out, out.size())) out.push_back(c);
  }
  return EncodeUtf8(out);
}

void InputField::SetTextWithoutNotify(std::string t) {
  text_ = Filter(t);
  // caret_ is a code point index from 0 to the length, so shorter text may have to pull it back.
  caret_ = std::clamp(caret_, 0, static_cast<int>(DecodeUtf8(text_).size()));
}

// Compares after filtering: giving "12a" to an IntegerNumber field that holds "12" raises nothing.
void InputField::SetText(std::string t) {
  const std::string before = text_;
  SetTextWithoutNotify(std::move(t));
  if (text_ != before) Changed();
}

void InputField::Changed() { onValueChanged.Raise(text_); }

// The caret jumps to the end only when focus is gained. Calling this on a focused field keeps the
// caret and just restarts the blink.
void InputField::ActivateInputField() {
  if (!IsInteractable()) return;
  if (!focused_) {
    focused_ = true;
    caret_ = static_cast<int>(DecodeUtf8(text_).size());
  }
  focusTime_ = Time::Current() ? Time::UnscaledTime() : 0.0;
  if (EventSystem::selected() != this) EventSystem::SetSelected(this);
}

void InputField::DeactivateInputField() {
  if (!focused_) return;
  // Cleared before the event, so a listener that calls back in returns at once and onEndEdit is
  // raised once per focus.
  focused_ = false;
  onEndEdit.Raise(text_);
}

void InputField::SetCaretPosition(int index) {
  caret_ = std::clamp(index, 0, static_cast<int>(DecodeUtf8(text_).size()));
  // Restarting the blink shows the caret right after it moves. Unscaled time keeps it blinking at
  // any time scale.
  focusTime_ = Time::Current() ? Time::UnscaledTime() : 0.0;
}

// Inserts at the caret and raises onValueChanged at most once per call. A line break submits and
// drops the rest: "ab\ncd" inserts "ab", then submits. The result reports insertion only, so a
// lone line break returns false.
bool InputField::TypeText(std::string_view utf8) {
  if (!focused_ || !IsInteractable()) return false;
  std::u32string cps = DecodeUtf8(text_);
  // Clamped again because VisitFields exposes text_ without going through SetTextWithoutNotify.
  size_t caret = std::clamp(static_cast<size_t>(std::max(caret_, 0)), size_t{0}, cps.size());
  bool inserted = false, submit = false;
  for (char32_t c : DecodeUtf8(utf8)) {
    if (c == U'\n' || c == U'\r') {
      submit = true;
      break;
    }
    if (characterLimit > 0 && cps.size() >= static_cast<size_t>(characterLimit)) break;
    if (!Accepts(contentType, c, cps, caret)) continue;
    cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(caret), c);
    ++caret;
    inserted = true;
  }
  if (inserted) {
    text_ = EncodeUtf8(cps);
    caret_ = static_cast<int>(caret);
    focusTime_ = Time::Current() ? Time::UnscaledTime() : 0.0;
    Changed();
  }
  // Comes after the text is stored and announced, so onSubmit carries the characters just typed.
  if (submit) Submit();
  return inserted;
}

void InputField::Backspace() {
  if (!focused_ || !IsInteractable() || caret_ <= 0) return;
  std::u32string cps = DecodeUtf8(text_);
  const size_t at = std::min(static_cast<size_t>(caret_), cps.size());
  if (at == 0) return;
  // Removes one whole code point, however many UTF-8 bytes it takes.
  cps.erase(at - 1, 1);
  text_ = EncodeUtf8(cps);
  caret_ = static_cast<int>(at - 1);
  Changed();
}

void InputField::MoveCaret(int delta) { SetCaretPosition(caret_ + delta); }

// Listeners get onSubmit first, then onEndEdit from DeactivateInputField.
void InputField::Submit() {
  if (!focused_) return;
  onSubmit.Raise(text_);
  DeactivateInputField();
}

bool InputField::caretVisible() const {
  if (!focused_ || !isActiveAndEnabled()) return false;
  if (!(caretBlinkRate > 0) || !Time::Current()) return true;
  // The caret shows for the first half of each period: at a rate of 2, 0.25 s on and 0.25 s off,
  // counted from focusTime_. A rate of zero or less keeps it steady.
  const double period = 1.0 / caretBlinkRate;
  return std::fmod(Time::UnscaledTime() - focusTime_, period) < period * 0.5;
}

Rect InputField::CaretRect() const {
  const Text* t = textComponent.Get();
  if (!focused_ || !t) return {};
  const RectTransform* rt = t->rectTransform();
  if (!rt) return {};
  const Rect r = rt->rect();
  const Font* f = t->activeFont();
  const float lineH = f ? f->LineHeight(t->fontSize) : t->fontSize;
  const Vec2 a = AlignmentFactors(t->alignment);
  // The alignment factor shares out the height left over by one line. With r.y -20, height 40,
  // line height 20 and factor 0.5, the centre is 0 and the caret spans -10 to 10.
  const float cy = r.y + lineH * 0.5f + (r.height - lineH) * a.y;
  const float x = t->CaretX(static_cast<size_t>(std::max(caret_, 0)));
  return {x - caretWidth * 0.5f, cy - lineH * 0.5f, caretWidth, lineH};
}

void InputField::OnPointerClick(PointerEventData& e) {
  if (!IsInteractable()) return;
  ActivateInputField();
  // Put the caret at the gap nearest the press.
  const Text* t = textComponent.Get();
  const RectTransform* rt = t ? t->rectTransform() : nullptr;
  if (!rt) return;
  const Canvas* c = rt->canvas();
  Vec2 local;
  if (!ScreenPointToLocalPointInRectangle(*rt, e.position, c ? c->eventCamera() : nullptr, local)) return;
  const size_t n = DecodeUtf8(text_).size();
  // There are n + 1 gaps, including the one after the last character. With gaps at 0, 10 and 20, a
  // press at 14 picks index 1; a tie keeps the lower index.
  size_t best = n;
  float bestDistance = INFINITY;
  for (size_t i = 0; i <= n; ++i) {
    const float d = std::abs(t->CaretX(i) - local.x);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  SetCaretPosition(static_cast<int>(best));
}

void InputField::OnSelect() {}

void InputField::OnDeselect() { DeactivateInputField(); }

void InputField::OnDisable() {
  // Ends the edit before the base class clears the selection, so an OnDeselect caused by that
  // finds the field already unfocused.
  DeactivateInputField();
  Selectable::OnDisable();
}

void InputField::LateUpdate() {
  Selectable::LateUpdate();
  // Copies text_ to the display whichever method changed it, and only on a difference. The
  // placeholder shows only while the text is empty.
  if (Text* t = textComponent.Get(); t && t->text() != text_) t->SetText(text_);
  if (Graphic* p = placeholder.Get(); p && p->enabled() != text_.empty()) p->SetEnabled(text_.empty());
}

}  // namespace engine::ui
