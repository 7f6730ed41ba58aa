// The data-consent window and its dialog.
#include "game/consent/consent.h"

#include <utility>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"

namespace tiptoe {

namespace {

// Asks the player for data consent, keeps the answer in the prefs and calls back whoever was
// waiting for it. InstallConsent chains onto the loading-scene hook, which creates the window;
// Awake publishes it as the shared instance that the static entry points go through. A request
// that needs an answer queues its callback and opens the dialog, and both buttons end in Answer,
// which closes the dialog, stores the choice, raises onAnswered and then runs the queue. The refs
// to the dialog's parts double as its state: a live canvas_ means the dialog is open.
constexpr const char* kTitle = "Your privacy";
constexpr const char* kAskText =
    "Tiptoe is free because of ads. With your consent, we and our ad partners use data from "
    "this device to show ads that suit you and to measure how the game is played. You can "
    "change your choice at any time in Settings.";
constexpr const char* kGivenText =
    "You allow us and our ad partners to use data from this device for ads that suit you and "
    "to measure how the game is played.";
constexpr const char* kRefusedText =
    "You do not allow us and our ad partners to use data from this device for ads that suit "
    "you. You will still see ads, but they will not be based on your data.";

engine::ui::RectTransform& RectOf(engine::GameObject& go) {
  return *go.GetComponent<engine::ui::RectTransform>();
}

engine::ui::Text& AddText(engine::GameObject& go, std::string text, float size) {
  auto& t = go.AddComponent<engine::ui::Text>();
  t.SetText(std::move(text));
  t.fontSize = size;
  t.raycastTarget = false;
  return t;
}

engine::ui::Button& AddButton(const char* name, const char* label, engine::Transform& parent,
                              float x, engine::Color color) {
  engine::GameObject& go = engine::ui::CreateElement(name, &parent);
  auto& rt = RectOf(go);
  // x is the offset from the middle of the parent's bottom edge. Accept at 210 and Decline at
  // -210, each 360 wide, leave 420 - 360 = 60 units between them; a wider button or a smaller
  // offset eats into that gap.
  rt.SetAnchors({0.5f, 0.0f}, {0.5f, 0.0f});
  rt.SetSizeDelta({360, 130});
  rt.SetAnchoredPosition({x, 110});
  auto& image = go.AddComponent<engine::ui::Image>();
  image.SetSprite(engine::ui::Sprite::RoundedRect(64, 24));
  image.type = engine::ui::ImageType::Sliced;
  image.SetColor(color);
  auto& button = go.AddComponent<engine::ui::Button>();
  engine::GameObject& text = engine::ui::CreateElement("Label", &go.transform());
  RectOf(text).StretchToParent();
  AddText(text, label, 48).SetColor(engine::Color::White());
  return button;
}

}  // namespace

// [SECTION] Settings
ConsentSettings ParseConsentSettings(const nlohmann::json& json, std::string_view source) {
  // Starts from the defaults, so a key that is absent or has the wrong type leaves its field as it
  // was: {"consentRequired": 0} holds a number, is logged, and consent is still required.
  ConsentSettings s;
  const std::string where = "CONSENT: " + std::string(source) + ": ";
  if (!json.is_object()) {
    engine::Log(where + "not an object; using defaults");
    return s;
  }
  for (const auto& [key, value] : json.items()) {
    if (key == "consentRequired") {
      if (value.is_boolean()) {
        s.consentRequired = value.get<bool>();
      } else {
        engine::Log(where + "consentRequired: not a boolean; it stays " +
                    (s.consentRequired ? "true" : "false"));
      }
    } else {
      engine::Log(where + key + ": unknown key, ignored");
    }
  }
  return s;
}

ConsentSettings LoadConsentSettings(std::string_view name) {
  auto json = engine::Resources::LoadJson(name);
  if (!json) {
    engine::Log("CONSENT: no settings in " + std::string(name) + "; consent is asked");
    return {};
  }
  return ParseConsentSettings(*json, name);
}

// [SECTION] Static entry points
void ConsentWindow::ShowConsentIfRequired(std::function<void()> onConfirmed) {
  if (ConsentWindow* window = instance.Get()) {
    window->Request(std::move(onConfirmed));
  } else if (onConfirmed) {
    onConfirmed();
  }
}

bool ConsentWindow::IsAnswered() {
  if (!engine::Prefs::HasKey(kConsentKey)) return false;
  const int stored = engine::Prefs::GetInt(kConsentKey, -1);
  return stored == kConsentGiven || stored == kConsentRefused;
}

bool ConsentWindow::HasUserConsent() {
  // The refused default and the exact comparison make a missing or unknown value read as no
  // consent.
  return engine::Prefs::GetInt(kConsentKey, kConsentRefused) == kConsentGiven;
}

void ConsentWindow::ShowPrivacyDialog() {
  if (ConsentWindow* window = instance.Get()) {
    window->Open(false);
  } else {
    engine::Log("CONSENT: no consent window in this process; nothing to show");
  }
}

// [SECTION] Window
void ConsentWindow::Awake() {
  // A second window destroys its own object and leaves the first one in charge, with its waiting
  // callbacks and open dialog.
  if (ConsentWindow* other = instance.Get(); other && other != this) {
    engine::Destroy(&gameObject());
    return;
  }
  instance = this;
  if (!transform().parent()) engine::DontDestroyOnLoad(&gameObject());
  if (engine::Prefs::HasKey(kConsentKey) && !IsAnswered())
    engine::Log("CONSENT: the stored answer is not one the dialog gives; asking again");
}

void ConsentWindow::OnDestroy() {
  // The canvas is an object of its own that survives scene loads, so it would stay on screen if it
  // did not go with the window.
  Close();
  // A duplicate that Awake turned away also comes through here; it must not clear the ref to the
  // window that stays.
  if (instance.Get() == this || instance.Get() == nullptr) instance = nullptr;
}

void ConsentWindow::Request(std::function<void()> onConfirmed) {
  if (!consentRequired || IsAnswered()) {
    if (onConfirmed) onConfirmed();
    return;
  }
  // Queued before the dialog opens, and a null callback is left out because Answer calls the
  // entries without a test. Several requests can wait on one dialog, and one answer serves them
  // all.
  if (onConfirmed) waiting_.push_back(std::move(onConfirmed));
  Open(true);
}

void ConsentWindow::Open(bool asking) {
  const char* text = asking ? kAskText : (HasUserConsent() ? kGivenText : kRefusedText);
  if (engine::ui::Text* body = body_.Get()) {
    // Already open: a request while the player reads keeps the asking text.
    if (asking) body->SetText(text);
    asking_ = asking_ || asking;
    return;
  }
  asking_ = asking;
  using namespace engine::ui;
  Canvas& canvas = CreateCanvas("ConsentDialog");
  canvas.sortingOrder = kSortingOrder;
  // Kept across a scene load, like the window, so an open dialog is never lost.
  engine::DontDestroyOnLoad(&canvas.gameObject());
  canvas_ = &canvas;

  // The backdrop takes every tap, so nothing behind the dialog can be pressed.
  engine::GameObject& backdrop = CreateElement("Backdrop", &canvas.transform());
  RectOf(backdrop).StretchToParent();
  backdrop.AddComponent<Image>().SetColor({0, 0, 0, 0.65f});

  engine::GameObject& panel = CreateElement("Panel", &canvas.transform());
  RectOf(panel).SetSizeDelta({940, 900});
  auto& panelImage = panel.AddComponent<Image>();
  panelImage.SetSprite(Sprite::RoundedRect(64, 24));
  panelImage.type = ImageType::Sliced;
  panelImage.SetColor({0.97f, 0.96f, 0.93f, 1});

  engine::GameObject& title = CreateElement("Title", &panel.transform());
  RectOf(title).SetInsetAndSizeFromParentEdge(Edge::Top, 50, 90);
  RectOf(title).SetInsetAndSizeFromParentEdge(Edge::Left, 60, 820);
  AddText(title, kTitle, 64).SetColor({0.15f, 0.15f, 0.18f, 1});

  engine::GameObject& bodyObject = CreateElement("Body", &panel.transform());
  RectOf(bodyObject).StretchToParent({60, 220, 60, 170});
  Text& body = AddText(bodyObject, text, 40);
  body.SetColor({0.2f, 0.2f, 0.24f, 1});
  body.alignment = Alignment::Top;
  body_ = &body;

  Button& accept = AddButton("Accept", "Accept", panel.transform(), 210, {0.18f, 0.62f, 0.34f, 1});
  Button& decline =
      AddButton("Decline", "Decline", panel.transform(), -210, {0.45f, 0.45f, 0.5f, 1});
  accept.onClick += engine::Callback<>(this, [this] { Accept(); });
  decline.onClick += engine::Callback<>(this, [this] { Decline(); });
  accept_ = &accept;
  decline_ = &decline;
}

bool ConsentWindow::Back() {
  if (!isDialogOpen()) return false;
  if (!asking_) Close();
  return true;
}

void ConsentWindow::Close() {
  if (engine::ui::Canvas* canvas = canvas_.Get()) engine::Destroy(&canvas->gameObject());
  canvas_ = nullptr;
  accept_ = nullptr;
  decline_ = nullptr;
  body_ = nullptr;
  asking_ = false;
}

void ConsentWindow::Answer(bool given) {
  // A second tap, or Accept called from code with no dialog open, changes nothing: Close has
  // cleared canvas_.
  if (!isDialogOpen()) return;
  Close();
  engine::Prefs::SetInt(kConsentKey, given ? kConsentGiven : kConsentRefused);
  // Written now: a player who quits before the first level must not be asked again.
  if (!engine::Prefs::Flush()) engine::Log("CONSENT: the answer could not be saved yet");
  engine::Log(std::string("CONSENT: consent ") + (given ? "given" : "refused"));
  onAnswered.Raise(given);
  // The queue is moved out before the loop, so a callback that calls ShowConsentIfRequired cannot
  // grow the vector being walked. The answer is stored by now, so HasUserConsent gives the
  // callbacks the new choice.
  for (auto& callback : std::exchange(waiting_, {})) callback();
}

// [SECTION] Set-up
void InstallConsent() {
  CoreHooks& hooks = Hooks();
  // The hook is replaced by one that holds the former hook and runs it first, so several modules
  // can add to the loading scene. An empty former hook is skipped.
  hooks.addToLoadingScene = [previous = hooks.addToLoadingScene](engine::Scene& scene) {
    if (previous) previous(scene);
    // The window outlives its scene, so a loading scene that runs again finds it and adds no
    // second one.
    if (ConsentWindow::instance) return;
    const ConsentSettings settings = LoadConsentSettings();
    auto& window = engine::GameObject::Create("ConsentWindow").AddComponent<ConsentWindow>();
    window.consentRequired = settings.consentRequired;
  };
}

}  // namespace tiptoe
