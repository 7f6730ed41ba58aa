// The data-consent window: a dialog that asks the player once whether data may be used for ads
// and measurement, keeps the answer under the integer key "cons" and can be shown again from
// the settings screen.
//
//   tiptoe::InstallConsent();   // the loading scene gets the window (settings "Sdk/Consent")
//   ...
//   waitForGdpr = true;
//   tiptoe::ConsentWindow::ShowConsentIfRequired([&] {
//     waitForGdpr = false;
//     tiptoe::ADManager::instance->SetConsent(tiptoe::ConsentWindow::HasUserConsent());
//   });
//
// The window lives for the process (it survives scene loads); its dialog is an overlay canvas
// built while it is open. Main thread only.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/event/event.h"
#include "engine/object/object.h"
#include "engine/scene/scene.h"

namespace engine::ui {
class Button;
class Canvas;
class Text;
}  // namespace engine::ui

namespace tiptoe {

struct ConsentSettings {
  // Whether the player must be asked before play; asked until answered.
  bool consentRequired = true;
};

// Every key optional; a bad value is logged as "CONSENT: <source>: <key>: ..." and keeps its
// default.
ConsentSettings ParseConsentSettings(const nlohmann::json& json, std::string_view source);
// <content>/Resources/<name>.json; defaults (logged) when unreadable.
ConsentSettings LoadConsentSettings(std::string_view name = "Sdk/Consent");

class ConsentWindow : public engine::ComponentT<ConsentWindow> {
 public:
  static constexpr const char* kConsentKey = "cons";
  static constexpr int kConsentGiven = 1;
  static constexpr int kConsentRefused = 0;
  // Draws above every screen of the game.
  static constexpr int kSortingOrder = 30000;

  inline static engine::Ref<ConsentWindow> instance;

  ConsentWindow() = default;
  ConsentWindow(const ConsentWindow&) = delete;
  ConsentWindow& operator=(const ConsentWindow&) = delete;

  bool consentRequired = true;
  // Every answer the player gives (true: given), from either way of opening the dialog.
  engine::Event<bool> onAnswered;

  // [SECTION] Static entry points, safe without a window
  // Shows the dialog when consent is required and not yet answered, and calls back once the
  // player has answered; calls back at once otherwise (also without a window).
  static void ShowConsentIfRequired(std::function<void()> onConfirmed);
  // The stored answer; false until the player gave consent.
  static bool HasUserConsent();
  static bool IsAnswered();
  // The settings screen's privacy button: the dialog again, showing the current answer; an
  // answer replaces the stored one. Nothing waits for it.
  static void ShowPrivacyDialog();

  // [SECTION] The dialog
  bool isDialogOpen() const { return canvas_.Get() != nullptr; }
  // The dialog asks for an answer (the first question, or a request that came while the
  // privacy dialog was open) rather than showing the one given.
  bool isAsking() const { return isDialogOpen() && asking_; }
  // The way back (Escape): the privacy dialog closes and the answer stays; a question stays open
  // until it is answered. True while a dialog was open, whether or not it closed.
  bool Back();
  // What the two buttons do.
  void Accept() { Answer(true); }
  void Decline() { Answer(false); }
  engine::ui::Button* acceptButton() const { return accept_.Get(); }
  engine::ui::Button* declineButton() const { return decline_.Get(); }
  engine::ui::Text* bodyText() const { return body_.Get(); }

  void Awake() override;
  void OnDestroy() override;

 private:
  void Request(std::function<void()> onConfirmed);
  void Open(bool asking);
  void Close();
  void Answer(bool given);

  std::vector<std::function<void()>> waiting_;
  engine::Ref<engine::ui::Canvas> canvas_;
  engine::Ref<engine::ui::Button> accept_;
  engine::Ref<engine::ui::Button> decline_;
  engine::Ref<engine::ui::Text> body_;
  bool asking_ = false;
};

// Adds the window to the loading scene (once per process), keeping the hooks already there.
void InstallConsent();

}  // namespace tiptoe
