// The screens built in code for the 9:16 canvas (reference 1080x1920), the level flow that the
// session's events drive through them, and the module's set-up.
//
// [SECTION] Index
//   LevelFlow ........ death -> revive offer -> fail screen; revive -> "TAP TO CONTINUE"
//   Screens .......... one builder per screen
//   BuildGameScreens, BuildLoadingScreen
//   Wiring ........... the ads controller and the consent window, when they are in the build
//   InstallScreens, ResetScreensStatics
#include <algorithm>
#include <string>
#include <utility>

#include "engine/base/base.h"
#include "engine/time/time.h"
#include "game/ui/ui.h"
#include "game/ui/ui_internal.h"

#if defined(TIPTOE_UI_WITH_MONETISATION) && __has_include("game/monetisation/monetisation.h")
#include "game/monetisation/monetisation.h"
// Defined only when the build asks for monetisation and its header can be found, so a build
// without that module still compiles. WireServices tests this macro before it touches any ads
// type.
#define TIPTOE_UI_MONETISATION 1
#endif
#if defined(TIPTOE_UI_WITH_GAMEPLAY) && __has_include("game/gameplay/gameplay.h")
#include "game/gameplay/gameplay.h"
// Same double condition as for monetisation. Without it the progress services and the gameplay
// hooks in WireServices are not assigned at all.
#define TIPTOE_UI_GAMEPLAY 1
#endif
#if defined(TIPTOE_UI_WITH_CONSENT) && __has_include("game/consent/consent.h")
#include "game/consent/consent.h"
#define TIPTOE_UI_CONSENT 1
#endif

namespace tiptoe {

namespace eu = engine::ui;
using namespace ui_internal;  // NOLINT: the builders read best unqualified
using HC::Core::User;

// [SECTION] LevelFlow
namespace {

constexpr float kReviveOfferDelay = 1.0f;  // real seconds after the death
// A declined offer waits as long as the core's own fail hook, so both routes to the fail screen
// share one delay and change together.
constexpr float kFailAfterRevive = GameManager::kFailScreenDelay;

// Lives on the registry's object for one level.
class LevelFlow : public engine::ComponentT<LevelFlow> {
 public:
  bool offerPending = false;  // a revive offer is scheduled or open
  bool revived = false;       // the session was revived and waits for the continue tap

  // Subscribes to the session's events when the level starts. With no User there is no session to
  // follow, so the music step at the end is skipped as well.
  void Start() override {
    User* user = User::instance.Get();
    if (!user) return;
    user->onGameFailed.Add(engine::Callback<>::Bind(this, &LevelFlow::OnDeath));
    user->onRevive.Add(engine::Callback<>::Bind(this, &LevelFlow::OnRevive));
    user->onGamePaused.Add(engine::Callback<>::Bind(this, &LevelFlow::OnPaused));
    // The revive screen's refusal is a separate event, raised by the screen and not by User.
    // Without the screen no offer can be made, and the flow still works through the core's fail
    // hook.
    if (auto* revive = UIManager::GetModule<UIReviveScreen>())
      revive->onReviveFailed.Add(engine::Callback<>::Bind(this, &LevelFlow::OnReviveFailed));
    if (AudioHandler* audio = AudioHandler::instance.Get()) {
      const engine::AudioSource* music = audio->musicSource.Get();
      // Three conditions guard the start: a track must be named, a source must exist, and it must
      // not be playing yet. Because the AudioHandler outlives the scene, the last one keeps the
      // music running from level to level instead of restarting it.
      if (!audio->startMusic.empty() && music && !music->isPlaying()) audio->LoadMusic(audio->startMusic);
    }
  }

  void OnDeath() {
    UIReviveScreen* revive = UIManager::GetModule<UIReviveScreen>();
    if (!revive || !revive->isReviveReady()) return;  // the fail screen follows on its own
    // Raised now and not when the screen opens. The core's hook calls ShowFailScreen(false) while
    // the offer is waiting or open, and this flag is what makes that call return early.
    offerPending = true;
    // The delayed lambda holds a Ref and tests it before use, because the level can be torn down
    // during the one-second wait.
    engine::Ref<LevelFlow> self(this);
    tween::DelayedCall(kReviveOfferDelay, tween::Action(this, [self] {
                         LevelFlow* flow = self.Get();
                         const User* user = User::instance.Get();
                         // The state is read again when the delay ends: if the session is no
                         // longer failed by then, the offer must not open over a running level.
                         if (!flow || !user || !user->gameFailed()) return;
                         if (auto* r = UIManager::GetModule<UIReviveScreen>()) r->Show();
                       }),
                       true);
  }

  // Without a pending offer the event is ignored. Clearing the flag first means a repeated event
  // schedules no second fail screen.
  void OnReviveFailed() {
    if (!offerPending) return;
    offerPending = false;
    // Passes true because the offer is over. ShowFailScreen still checks that the session is
    // failed when the delay ends.
    tween::DelayedCall(kFailAfterRevive, tween::Action(this, [] { ShowFailScreen(true); }), true);
  }

  // Only records the revive. The continue prompt waits for the pause event, which OnPaused
  // handles.
  void OnRevive() {
    offerPending = false;
    revived = true;
  }

  // Opens the resume screen for the pause that follows a revive and for no other. The flag is used
  // up here, so a later ordinary pause does not bring up "TAP TO CONTINUE".
  void OnPaused() {
    if (!revived) return;
    revived = false;
    if (auto* resume = UIManager::GetModule<UIResume>()) resume->Show();
  }

  // The core's fail hook, 2 s after the death; skipped while a revive offer runs.
  static void ShowFailScreen(bool afterOffer) {
    // The function is static because the core's hook has no LevelFlow to call. It finds the flow
    // on the manager's object, where BuildGameScreens adds it, and treats a missing manager or
    // flow as no offer pending.
    const UIManager* manager = UIManager::instance.Get();
    const auto* flow = manager ? manager->GetComponent<LevelFlow>() : nullptr;
    // Example: death at 0 s raises the flag and the offer opens at 1 s; the core's call at 2 s
    // stops here if the offer is still open. After a refusal, OnReviveFailed calls with afterOffer
    // set and passes.
    if (!afterOffer && flow && flow->offerPending) return;
    const User* user = User::instance.Get();
    // A missing User does not block the screen; only a User that reports no failure does.
    if (user && !user->gameFailed()) return;  // revived in the meantime
    if (auto* failed = UIManager::GetModule<UIFailed>()) failed->Show();
  }
};

// [SECTION] Screens
constexpr Vec2 kTop(0.5f, 1.0f);
// Anchors are fractions of the parent, with (0, 0) at the bottom left and (1, 1) at the top right.
// Offsets are added to the anchor, so things hung from kTop use a negative y and things standing
// on kBottom a positive one.
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);

// Dims what lies behind a dialog with a flat colour; there is no sprite. The image is returned so
// that a screen can keep it, as BuildRevive does for its blackout.
eu::Image& Shade(Transform* parent, float alpha = 0.62f) {
  GameObject& go = Stretched("Shade", parent);
  return AddImage(go, nullptr, Hex(0x140F26, alpha));
}

// A coloured ribbon with a bold title on it.
eu::Text& Ribbon(Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size, const Color& color,
                 const std::string& text, eu::Image** imageOut = nullptr) {
  // The root has no image of its own. Shadow, face and title are its children, so moving or
  // scaling the root carries the whole ribbon.
  GameObject& root = Element("Header", parent, anchor, pos, size);
  GameObject& shadow = Stretched("Shadow", &root.transform(), Vec4(0, -12, 0, 0));
  // Shadow and face are decoration and opt out of raycasts, so a ribbon lying over a card does not
  // catch taps.
  AddImage(shadow, Pill(), Darker(color, 0.62f)).raycastTarget = false;
  GameObject& face = Stretched("Face", &root.transform());
  eu::Image& image = AddImage(face, Pill(), color);
  image.raycastTarget = false;
  // The face is handed out only on request, for screens that need the image later; most callers
  // want just the title that is returned.
  if (imageOut) *imageOut = &image;
  // The text box is 40 units narrower than the ribbon, which keeps the title off the pill's round
  // ends. Example: a 720x170 ribbon gives a 680-unit box and a starting font size of 85, which
  // SetRibbonTitle may then replace.
  eu::Text& title = Label("Title", &root.transform(), text, kCenter, Vec2(0, 4),
                          size - Vec2(40, 0), size.y * 0.5f, palette::kWhite);
  SetRibbonTitle(title, text);  // one rule for the title's size, at build and on every change
  return title;
}

// A round button with an icon.
eu::Button& IconButton(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos,
                       float size, const Color& color, std::shared_ptr<eu::Sprite> icon) {
  // The darker base sits 8 units below the face and reads as the button's thickness. The Button
  // goes on the root, with the face as its target graphic.
  GameObject& root = Element(name, parent, anchor, pos, Vec2(size));
  ImageAt("Base", &root.transform(), kCenter, Vec2(0, -8), Vec2(size), Disc(), Darker(color, 0.65f));
  eu::Image& face = ImageAt("Face", &root.transform(), kCenter, Vec2(0), Vec2(size), Disc(), color);
  // The icon takes 58% of the diameter: 69.6 units on a 120-unit button. BuildSettings finds this
  // child by the name "Icon" to hide it, so the two must be renamed together.
  ImageAt("Icon", &face.transform(), kCenter, Vec2(0), Vec2(size * 0.58f), std::move(icon),
          palette::kWhite)
      .raycastTarget = false;
  auto& button = root.AddComponent<eu::Button>();
  // This is also the way back to the face for callers: BuildSettings reads targetGraphic to draw
  // its cross there.
  button.targetGraphic = &face;
  return button;
}

UIStart& BuildStart(Transform* canvas) {
  auto& screen = MakeScreen<UIStart>("UIStart", canvas);
  Transform* c = ContentOf(screen);
  // Level pill and the nickname under it.
  screen.progressBarLevelText = &Ribbon(c, kTop, Vec2(0, -330), Vec2(480, 130), palette::kPurple, "LEVEL 1");
  GameObject& name = Element("Name", c, kTop, Vec2(0, -460), Vec2(420, 84));
  AddImage(name, Pill(), Hex(0x140F26, 0.35f));
  ImageAt("Avatar", &name.transform(), Vec2(0, 0.5f), Vec2(46, 0), Vec2(60), Disc(), palette::kSky);
  eu::Text& nameText = Label("Text", &name.transform(), "", kCenter, Vec2(24, 0), Vec2(320, 84),
                             40, palette::kWhite, true);
  auto& field = name.AddComponent<eu::InputField>();
  field.textComponent = &nameText;
  field.characterLimit = 16;
  field.interactable = false;
  if (const UserData* wallet = UserData::instance.Get()) field.SetTextWithoutNotify(wallet->nickname);
  screen.nameField = &field;
  // Title over the play button.
  ShadowLabel("Title", c, "TIPTOE", kCenter, Vec2(0, 300), Vec2(1000, 220), 190, palette::kWhite);
  ImageAt("Hand", c, kCenter, Vec2(330, 450), Vec2(120, 150), HandIcon(), palette::kWhite)
      .transform().SetLocalEulerAngles(Vec3(0, 0, -18));
  ButtonParts play = MakeButton("Play", c, "PLAY", kBottom, Vec2(0, 300), Vec2(560, 170),
                                palette::kPlay, 80);
  play.button->onClick.Add([] {
    if (User* user = User::instance.Get()) user->RunGame();
  });
  screen.playButton = play.button;
  eu::Button& gear = IconButton("Settings", c, Vec2(1, 1), Vec2(-100, -110), 120,
                                palette::kPurple, GearIcon());
  gear.onClick.Add([] {
    if (auto* settings = UIManager::GetModule<UISettings>()) settings->Show();
  });
  screen.settingsButton = &gear;
  // Just above PLAY, clear of the counters and the title; hidden until there is something to say.
  GameObject& banner = Element("SaveProblem", c, kBottom, Vec2(0, 460), Vec2(1000, 136));
  AddImage(banner, Rounded(), Hex(0xB3261E, 0.92f));
  screen.saveProblemText = &Label("Text", &banner.transform(), "", kCenter, Vec2(0),
                                  Vec2(960, 126), 28, palette::kWhite, true);
  banner.SetActive(false);
  // Later modules' buttons stand in a column at the left edge, clear of the hand, its tap hint
  // and PLAY.
  GameObject& menu = Element("Menu", c, Vec2(0, 0.5f), Vec2(150, -280), Vec2(250, 480));
  auto& column = menu.AddComponent<eu::VerticalLayoutGroup>();
  column.spacing = 24;
  column.childAlignment = eu::Alignment::Top;
  column.childForceExpandWidth = false;
  column.childForceExpandHeight = false;
  screen.menu = &RectOf(menu);
  return screen;
}

UIGame& BuildHud(Transform* canvas) {
  auto& screen = MakeScreen<UIGame>("UIGame", canvas);
  Transform* c = ContentOf(screen);
  // The race: the player's bar above the bot's.
  GameObject& race = Element("Race", c, kTop, Vec2(0, -190), Vec2(900, 210));
  // Rows are placed from the centre of the 210-unit panel. The player's bar, 54 high at y 42,
  // covers 15 to 69; the bot's, 40 high at y -48, covers -68 to -28. That leaves 43 units between
  // them.
  AddImage(race, Rounded(), Hex(0x140F26, 0.35f));
  Label("You", &race.transform(), "YOU", Vec2(0, 0.5f), Vec2(90, 42), Vec2(150, 60), 40,
        palette::kSky);
  BarParts you = MakeBar("PlayerProgress", &race.transform(), kCenter, Vec2(70, 42),
                         Vec2(660, 54), Hex(0xFFFFFF, 0.25f), palette::kSky);
  screen.progressBar = you.slider;
  // Kept in a field because the gameplay hook setBotProgressName replaces the text with the
  // opponent's name.
  screen.botProgressName = &Label("BotName", &race.transform(), "BOT", Vec2(0, 0.5f),
                                  Vec2(90, -48), Vec2(150, 60), 34, palette::kRed);
  BarParts bot = MakeBar("BotProgress", &race.transform(), kCenter, Vec2(70, -48),
                         Vec2(660, 40), Hex(0xFFFFFF, 0.25f), palette::kRed);
  screen.botProgress = bot.slider;
  // The speed gauge.
  GameObject& speed = Element("Speed", c, kBottom, Vec2(0, 210), Vec2(820, 170));
  AddImage(speed, Rounded(), Hex(0x140F26, 0.35f));
  Label("Caption", &speed.transform(), "SPEED", Vec2(0, 0.5f), Vec2(130, 0), Vec2(200, 70), 44,
        palette::kWhite);
  BarParts gauge = MakeBar("Gauge", &speed.transform(), kCenter, Vec2(10, 0), Vec2(400, 56),
                           Hex(0xFFFFFF, 0.25f), palette::kGold);
  screen.speedLevelProgress = gauge.slider;
  // The fill image is stored besides the slider, so the gauge's colour can be reached separately
  // from its value.
  screen.speedLevelProgressFill = gauge.fill;
  screen.speedLevelText = &Label("Level", &speed.transform(), "X1", Vec2(1, 0.5f), Vec2(-110, 0),
                                 Vec2(170, 120), 84, palette::kGold);
  // Starts as the gold the gauge was built with, so the stored colour agrees with the visible one
  // before the first speed update.
  screen.currentProgressColor = palette::kGold;
  // The home button: shown only on request.
  GameObject& home = Element("HomeButton", c, Vec2(0, 1), Vec2(100, -380), Vec2(110));
  // The group is on the outer object and the button beneath it, so one alpha value covers base,
  // face and icon together.
  auto& homeGroup = home.AddComponent<eu::CanvasGroup>();
  eu::Button& pause = IconButton("Pause", &home.transform(), kCenter, Vec2(0), 110,
                                 palette::kPurple, Pill());
  pause.onClick.Add([] {
    if (auto* h = UIManager::GetModule<UIHome>()) h->Show();
  });
  home.SetActive(false);
  screen.homeButton = &homeGroup;
  return screen;
}

UIPopups& BuildPopups(Transform* canvas) {
  auto& screen = MakeScreen<UIPopups>("UIPopups", canvas);
  Transform* c = ContentOf(screen);
  // Since this layer stays active, each widget on it has to start hidden by itself, through zero
  // alpha or an inactive object. A new widget that skips this would be visible from the start of
  // the level.
  screen.canvas->gameObject().SetActive(true);  // an always-on layer of transient widgets
  GameObject& pickup = Element("CoinsPickup", c, kTop, Vec2(0, -400), Vec2(330, 110));
  auto& group = pickup.AddComponent<eu::CanvasGroup>();
  group.SetAlpha(0);
  // Zero alpha alone hides the pill but would leave it in the way of taps, so the group is taken
  // out of raycasts too.
  group.blocksRaycasts = false;
  AddImage(pickup, Pill(), Hex(0x140F26, 0.45f));
  ImageAt("Coin", &pickup.transform(), Vec2(0, 0.5f), Vec2(60, 0), Vec2(84), CoinIcon(), palette::kWhite);
  screen.coinsPickup = &group;
  screen.coinsPickupText = &Label("Text", &pickup.transform(), "+0", kCenter, Vec2(40, 0),
                                  Vec2(220, 110), 62, palette::kGold);
  eu::Text& popup = Label("PopupText", c, "", kCenter, Vec2(0, 300), Vec2(1000, 200), 110,
                          palette::kWhite);
  popup.SetAlpha(0);
  screen.popupText = &popup;
  eu::Text& points = Label("AddPoints", c, "+1", kCenter, Vec2(0), Vec2(200, 90), 60, palette::kGold);
  points.gameObject().SetActive(false);
  screen.addPointsText = &points;
  // An empty 10-unit rect: it draws nothing and only marks where on the canvas the confetti
  // belongs.
  screen.confetti = &RectOf(Element("Confetti", c, kCenter, Vec2(0, 200), Vec2(10)));
  eu::Image& ring = ImageAt("ScaleTransition", c, kCenter, Vec2(0), Vec2(1100), Ring(), palette::kWhite);
  ring.raycastTarget = false;
  ring.gameObject().SetActive(false);
  screen.scaleTransition = ring.rectTransform();
  // White with zero alpha, so a flash only needs the alpha raised and brought back.
  eu::Image& white = AddImage(Stretched("WhiteFade", c), nullptr, Color(1, 1, 1, 0));
  // The image covers the whole screen. As a raycast target it could take the taps meant for the
  // widgets below, even while invisible.
  white.raycastTarget = false;
  screen.whiteFade = &white;
  ButtonParts side = MakeButton("PopupButton", c, "BONUS", Vec2(1, 0.5f), Vec2(100, 0),
                                Vec2(260, 120), palette::kOrange, 48);
  // Built inactive and mostly past the right edge. Its centre is 100 units beyond that edge and
  // its width is 260, so only the leftmost 30 units would show until it is moved in.
  side.root->SetActive(false);
  screen.popupButton = side.button;
  return screen;
}

UIFinish& BuildFinish(Transform* canvas) {
  auto& screen = MakeScreen<UIFinish>("UIFinish", canvas);
  Transform* c = ContentOf(screen);
  Shade(c, 0.55f);
  // Taller than its content needs: the rewards put the league track between the stars and the
  // skin bar (the empty "LeaguesSlot").
  eu::Image& card = Panel("Card", c, kCenter, Vec2(0, -70), Vec2(900, 1380), palette::kPanel);
  Transform* k = &card.transform();
  Element("LeaguesSlot", k, kTop, Vec2(0, -490), Vec2(820, 200));
  eu::Image* headerImage = nullptr;
  screen.headerText = &Ribbon(c, kCenter, Vec2(0, 630), Vec2(720, 170), palette::kPurple,
                              "LEVEL 1", &headerImage);
  screen.headerImage = headerImage;
  screen.resultText =
      &Label("Done", k, "COMPLETED!", kTop, Vec2(0, -150), Vec2(800, 90), 58, palette::kPlay);
  // Three stars.
  for (int i = -1; i <= 1; ++i) {
    eu::Image& star = ImageAt("Star", k, kTop, Vec2(static_cast<float>(i) * 170, i == 0 ? -300 : -280),
                              Vec2(i == 0 ? 170 : 140), CoinIcon(), palette::kWhite);
    star.raycastTarget = false;
    screen.stars.emplace_back(&star);
  }
  // The bar towards the next level-locked skins: the skin's icon in a bubble, then the bar.
  GameObject& skin = Element("SkinProgress", k, kTop, Vec2(0, -665), Vec2(760, 120));
  auto& bar = skin.AddComponent<UISkinProgress>();
  GameObject& group = Stretched("Group", &skin.transform());
  bar.canvas = &group.AddComponent<eu::CanvasGroup>();
  Transform* g = &group.transform();
  ImageAt("Back", g, kCenter, Vec2(40, 0), Vec2(680, 84), Pill(), palette::kPanelSoft)
      .raycastTarget = false;
  ImageAt("Bubble", g, Vec2(0, 0.5f), Vec2(60, 0), Vec2(120), Disc(),
          Darker(palette::kOrange, 0.85f))
      .raycastTarget = false;
  eu::Image& bubble = ImageAt("BubbleFace", g, Vec2(0, 0.5f), Vec2(60, 4), Vec2(112), Disc(),
                              palette::kOrange);
  bubble.raycastTarget = false;
  // The shop's progress icon replaces the hand when the bar is set up.
  bar.itemIcon = &ImageAt("Icon", &bubble.transform(), kCenter, Vec2(0), Vec2(84), HandIcon(),
                          palette::kWhite);
  bar.itemIcon->raycastTarget = false;
  bar.itemIcon->preserveAspect = true;
  BarParts track = MakeBar("Bar", g, kCenter, Vec2(60, 0), Vec2(600, 64), Hex(0xE2DAF7),
                           palette::kOrange);
  bar.itemSliderFill = track.slider;
  bar.itemProgress = &Label("Percent", &track.slider->transform(), "0%", kCenter, Vec2(0, 2),
                            Vec2(600, 64), 42, palette::kInk);
  screen.skinProgress = &bar;
  // The reward.
  GameObject& moneys = Element("Reward", k, kTop, Vec2(0, -825), Vec2(560, 170));
  AddImage(moneys, Pill(), palette::kPanelSoft);
  ImageAt("Coin", &moneys.transform(), Vec2(0, 0.5f), Vec2(95, 0), Vec2(120), CoinIcon(), palette::kWhite);
  screen.moneysText = &Label("Amount", &moneys.transform(), "+0", kCenter, Vec2(50, 0),
                             Vec2(380, 170), 96, Hex(0xF29A12));
  screen.moneysPanel = &RectOf(moneys);
  // Continue, the bonus offer and its decline.
  ButtonParts bonus = MakeButton("Bonus", k, "GET X3", kBottom, Vec2(0, 370), Vec2(560, 150),
                                 palette::kOrange, 64);
  ImageAt("Video", &bonus.face->transform(), Vec2(0, 0.5f), Vec2(80, 0), Vec2(80), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  bonus.label->rectTransform()->SetAnchoredPosition(Vec2(40, 2));
  bonus.button->onClick.Add([] {
    if (auto* f = UIManager::GetModule<UIFinish>()) f->BonusMultiplier();
  });
  screen.bonusMultiplierButton = &AddPerfectButton(bonus);
  screen.bonusButtonText = bonus.label;
  bonus.root->SetActive(false);
  GameObject& doneGo = Element("ContinueGroup", k, kBottom, Vec2(0, 170), Vec2(560, 150));
  auto& doneGroup = doneGo.AddComponent<eu::CanvasGroup>();
  ButtonParts done = MakeButton("Continue", &doneGo.transform(), "CONTINUE", kCenter, Vec2(0),
                                Vec2(560, 150), palette::kPlay, 64);
  done.button->onClick.Add([] {
    if (auto* f = UIManager::GetModule<UIFinish>()) f->Complete();
  });
  screen.doneButton = done.button;
  screen.doneButtonGroup = &doneGroup;
  GameObject& noThanks = Element("NoThanks", c, kCenter, Vec2(0, -815), Vec2(400, 90));
  auto& noThanksGroup = noThanks.AddComponent<eu::CanvasGroup>();
  noThanksGroup.SetAlpha(0);
  noThanksGroup.interactable = false;
  screen.noThanksText = &Label("Text", &noThanks.transform(), "NO, THANKS", kCenter, Vec2(0),
                               Vec2(400, 90), 44, Hex(0xFFFFFF, 0.85f));
  screen.noThanksText->raycastTarget = true;
  noThanks.AddComponent<eu::Button>().onClick.Add([] {
    if (auto* f = UIManager::GetModule<UIFinish>()) f->Complete();
  });
  screen.noThanksGroup = &noThanksGroup;
  return screen;
}

UIFailed& BuildFailed(Transform* canvas) {
  auto& screen = MakeScreen<UIFailed>("UIFailed", canvas);
  Transform* c = ContentOf(screen);
  Shade(c, 0.62f);
  // The top edge is at 40 + 410 = 450 and the ribbon below is centred at 460, so the title rides
  // on the edge as it does on the finish screen.
  eu::Image& card = Panel("Card", c, kCenter, Vec2(0, 40), Vec2(860, 820), palette::kPanel);
  Transform* k = &card.transform();
  screen.headerText = &Ribbon(c, kCenter, Vec2(0, 460), Vec2(680, 170), palette::kRed, "LEVEL 1");
  Label("Failed", k, "FAILED", kTop, Vec2(0, -190), Vec2(760, 130), 110, palette::kRed);
  // A broken-heart-ish cross on a soft disc.
  eu::Image& disc = ImageAt("Badge", k, kCenter, Vec2(0, 20), Vec2(260), Disc(), Hex(0xFFE3E7));
  // Two pills turned 45 degrees either way form the cross. Each one spans at most (170 + 44) *
  // 0.707, about 151 units, in width and height, which fits well inside the 260-unit disc.
  for (float a : {45.0f, -45.0f})
    ImageAt("Cross", &disc.transform(), kCenter, Vec2(0), Vec2(170, 44), Pill(), palette::kRed)
        .transform().SetLocalEulerAngles(Vec3(0, 0, a));
  GameObject& doneGo = Element("ContinueGroup", k, kBottom, Vec2(0, 140), Vec2(560, 150));
  auto& doneGroup = doneGo.AddComponent<eu::CanvasGroup>();
  ButtonParts done = MakeButton("TryAgain", &doneGo.transform(), "TRY AGAIN", kCenter, Vec2(0),
                                Vec2(560, 150), palette::kPlay, 64);
  // EndScreen is called on the module found at tap time; if the screen is gone, the tap does
  // nothing.
  done.button->onClick.Add([] {
    if (auto* f = UIManager::GetModule<UIFailed>()) f->EndScreen();
  });
  screen.doneButton = done.button;
  screen.doneButtonGroup = &doneGroup;
  return screen;
}

UIReviveScreen& BuildRevive(Transform* canvas) {
  auto& screen = MakeScreen<UIReviveScreen>("UIReviveScreen", canvas);
  Transform* c = ContentOf(screen);
  // The shade is stored here, unlike on the other dialogs, so the screen can change the darkness
  // of the background itself.
  screen.blackout = &Shade(c, 0.7f);
  screen.header = &Ribbon(c, kTop, Vec2(0, -360), Vec2(800, 160), palette::kRed, "LEVEL 1 FAILED");
  Label("Question", c, "CONTINUE?", kCenter, Vec2(0, 430), Vec2(900, 120), 96, palette::kWhite);
  // The faint full ring stays in place behind the orange one, so the part of the countdown already
  // spent remains readable.
  ImageAt("RingTrack", c, kCenter, Vec2(0, 80), Vec2(460), Ring(), Hex(0xFFFFFF, 0.18f));
  eu::Image& line = ImageAt("Ring", c, kCenter, Vec2(0, 80), Vec2(460), Ring(), palette::kOrange);
  // Filled with a radial method lets the countdown be drawn by changing a single fill amount. The
  // sweep begins at the top, as on a clock face, and the centre disc below uses the same settings
  // to stay in step.
  line.type = eu::ImageType::Filled;
  line.fillMethod = eu::FillMethod::Radial360;
  line.fillOrigin = eu::FillOrigin::Top;
  screen.counterProgressLine = &line;
  eu::Image& center = ImageAt("Center", c, kCenter, Vec2(0, 80), Vec2(330), Disc(), Hex(0xFFB36B));
  center.type = eu::ImageType::Filled;
  center.fillMethod = eu::FillMethod::Radial360;
  center.fillOrigin = eu::FillOrigin::Top;
  screen.counterProgressCenter = &center;
  // The hand lies over the countdown disc and is decoration, so it takes no taps.
  ImageAt("Hand", c, kCenter, Vec2(0, 90), Vec2(170, 212), HandIcon(), palette::kWhite).raycastTarget = false;
  ButtonParts revive = MakeButton("Revive", c, "REVIVE", kCenter, Vec2(0, -340), Vec2(600, 170),
                                  palette::kPlay, 72);
  ImageAt("Video", &revive.face->transform(), Vec2(0, 0.5f), Vec2(90, 0), Vec2(90), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  revive.label->rectTransform()->SetAnchoredPosition(Vec2(40, 2));
  revive.button->onClick.Add([] {
    if (auto* r = UIManager::GetModule<UIReviveScreen>()) r->Revive_Watch();
  });
  screen.reviveButton = &AddPerfectButton(revive);
  GameObject& decline = Element("NoThanks", c, kCenter, Vec2(0, -560), Vec2(420, 100));
  screen.noThanks = &Label("Text", &decline.transform(), "NO THANKS", kCenter, Vec2(0),
                           Vec2(420, 100), 48, palette::kWhite);
  // As on the finish screen, the label is the only graphic under this button and has to be the
  // raycast target.
  screen.noThanks->raycastTarget = true;
  auto& declineButton = decline.AddComponent<eu::Button>();
  // The button has no face to tint, so state transitions are switched off.
  declineButton.transition = eu::Transition::None;
  declineButton.onClick.Add([] {
    if (auto* r = UIManager::GetModule<UIReviveScreen>()) r->CloseReviveScreen(true);
  });
  screen.noThanksButton = &declineButton;
  return screen;
}

UIResume& BuildResume(Transform* canvas) {
  auto& screen = MakeScreen<UIResume>("UIResume", canvas);
  Transform* c = ContentOf(screen);
  // Lighter than the other dialogs' shades, so the player can see the spot where the level will go
  // on.
  Shade(c, 0.35f);
  ButtonParts tap = MakeButton("Continue", c, "TAP TO CONTINUE", kCenter, Vec2(0, -80),
                               Vec2(820, 180), palette::kPlay, 68);
  tap.button->onClick.Add([] {
    if (auto* r = UIManager::GetModule<UIResume>()) r->ClickContinue();
  });
  screen.continueButton = tap.button;
  // The hand's top reaches -220 + 87.5 = -132.5, while the button's lower edge is at -80 - 90 =
  // -170. They overlap by 37.5 units, and without this flag the hand could take taps meant for the
  // button there.
  ImageAt("Hand", c, kCenter, Vec2(250, -220), Vec2(140, 175), HandIcon(), palette::kWhite)
      .raycastTarget = false;
  return screen;
}

UIHome& BuildHome(Transform* canvas) {
  auto& screen = MakeScreen<UIHome>("UIHome", canvas);
  Transform* c = ContentOf(screen);
  // The paused game, blurred, under the shade (pause_backdrop.cpp).
  GameObject& paused = Stretched("PausedFrame", c);
  auto& frame = paused.AddComponent<eu::RawImage>();
  frame.raycastTarget = false;
  paused.SetActive(false);
  auto& backdrop = screen.gameObject().AddComponent<PausedFrameBackdrop>();
  backdrop.screen = &screen;
  backdrop.backdrop = &frame;
  Shade(c, 0.62f);
  eu::Image& card = Panel("Card", c, kCenter, Vec2(0, 0), Vec2(820, 720), palette::kPanel);
  Transform* k = &card.transform();
  Ribbon(c, kCenter, Vec2(0, 360), Vec2(600, 160), palette::kPurple, "PAUSED");
  ButtonParts resume = MakeButton("Resume", k, "RESUME", kCenter, Vec2(0, 60), Vec2(560, 150),
                                  palette::kPlay, 64);
  resume.button->onClick.Add([] {
    if (auto* h = UIManager::GetModule<UIHome>()) h->ClickResume();
  });
  ButtonParts home = MakeButton("Home", k, "HOME", kCenter, Vec2(0, -160), Vec2(560, 150),
                                palette::kOrange, 64);
  home.button->onClick.Add([] {
    if (auto* h = UIManager::GetModule<UIHome>()) h->ClickHome();
  });
  return screen;
}

UITutorial& BuildTutorial(Transform* canvas) {
  auto& screen = MakeScreen<UITutorial>("UITutorial", canvas);
  Transform* c = ContentOf(screen);
  screen.canvas->blocksRaycasts = false;  // hints never take a tap
  // The tap hint.
  GameObject& click = Element("Click", c, kCenter, Vec2(0, -330), Vec2(300));
  auto& clickGroup = click.AddComponent<eu::CanvasGroup>();
  GameObject& waves = Element("Waves", &click.transform(), kCenter, Vec2(-10, 60), Vec2(200));
  auto& wavesGroup = waves.AddComponent<eu::CanvasGroup>();
  wavesGroup.SetAlpha(0);
  AddImage(waves, SoftRing(), palette::kWhite);
  eu::Image& hand = ImageAt("Hand", &click.transform(), kCenter, Vec2(0, 0), Vec2(160, 200),
                            HandIcon(), palette::kWhite);
  // The fingertip is the pivot, so the press scales around the point that taps.
  hand.rectTransform()->SetPivot(Vec2(0.44f, 0.9f));
  hand.rectTransform()->SetAnchoredPosition(Vec2(-10, 60));
  screen.clickGroup = &clickGroup;
  screen.cursorClick = hand.rectTransform();
  screen.clickWaves = &wavesGroup;
  click.SetActive(false);
  // The hint text, above the hand and on a dark pill: white alone is lost on the white hand
  // and the bright track. The pill stays still while the text pulses inside it.
  GameObject& hint = Element("Hint", c, kCenter, Vec2(0, 110), Vec2(1000, 200));
  auto& hintGroup = hint.AddComponent<eu::CanvasGroup>();
  ImageAt("Backing", &hint.transform(), kCenter, Vec2(0), Vec2(860, 184), Pill(),
          Hex(0x140F26, 0.62f))
      .raycastTarget = false;
  screen.tutorialText = &Label("Text", &hint.transform(), "HOLD TO WALK\nRELEASE TO TIPTOE",
                               kCenter, Vec2(0), Vec2(1000, 200), 64, palette::kWhite);
  screen.tutorialGroup = &hintGroup;
  hint.SetActive(false);
  // The swipe hints: the hand's parent carries the group.
  GameObject& swipe = Element("Swipe", c, kCenter, Vec2(0, -300), Vec2(800, 400));
  auto& swipeGroup = swipe.AddComponent<eu::CanvasGroup>();
  swipeGroup.SetAlpha(0);
  eu::Image& trail = ImageAt("Trail", &swipe.transform(), kCenter, Vec2(0, 90), Vec2(90, 40),
                             Pill(), Hex(0xFFFFFF, 0.8f));
  trail.SetEnabled(false);
  screen.swipeLine = &trail;
  eu::Image& swipeHand = ImageAt("Hand", &swipe.transform(), kCenter, Vec2(0, 18), Vec2(150, 190),
                                 HandIcon(), palette::kWhite);
  screen.cursorSwipe = swipeHand.rectTransform();
  screen.tutorTextSwipe = &Label("Text", &swipe.transform(), "SWIPE", kCenter, Vec2(0, -170),
                                 Vec2(800, 90), 56, palette::kWhite);
  swipe.SetActive(false);
  // The figure-eight cursor.
  GameObject& infinity = Element("Infinity", c, kCenter, Vec2(100, -300), Vec2(400));
  auto& infinityGroup = infinity.AddComponent<eu::CanvasGroup>();
  eu::Image& cursor = ImageAt("Cursor", &infinity.transform(), kCenter, UITutorial::kInfinityRest,
                              Vec2(130, 162), HandIcon(), palette::kWhite);
  screen.infinityGroup = &infinityGroup;
  screen.infinityCursor = cursor.rectTransform();
  infinity.SetActive(false);
  return screen;
}

UISettings& BuildSettings(Transform* canvas) {
  auto& screen = MakeScreen<UISettings>("UISettings", canvas);
  Transform* c = ContentOf(screen);
  Shade(c, 0.62f);
  eu::Image& card = Panel("Panel", c, kCenter, Vec2(0, 0), Vec2(860, 920), palette::kPanel);
  screen.panel = &RectOf(card.transform().parent()->gameObject());
  Transform* k = &card.transform();
  Ribbon(k, kTop, Vec2(0, 0), Vec2(600, 160), palette::kPurple, "SETTINGS");
  auto row = [&](const std::string& label, float y) -> eu::Toggle& {
    GameObject& r = Element(label, k, kTop, Vec2(0, y), Vec2(720, 140));
    AddImage(r, Rounded(), palette::kPanelSoft);
    Label("Label", &r.transform(), label, Vec2(0, 0.5f), Vec2(220, 0), Vec2(400, 100), 52,
          palette::kInk, true, eu::Alignment::Left);
    eu::Toggle& toggle = MakeSwitch("Switch", &r.transform(), Vec2(1, 0.5f), Vec2(-120, 0));
    // The whole row is the switch's: a click on its label or beside it flips it too. A click on
    // the switch itself stops at the switch.
    auto& rowButton = r.AddComponent<eu::Button>();
    rowButton.transition = eu::Transition::None;
    rowButton.onClick.Add([switchRef = engine::Ref<eu::Toggle>(&toggle)] {
      if (eu::Toggle* t = switchRef.Get(); t && t->IsInteractable()) t->SetIsOn(!t->isOn());
    });
    return toggle;
  };
  eu::Toggle& music = row("MUSIC", -210);
  eu::Toggle& sounds = row("SOUNDS", -380);
  eu::Toggle& haptic = row("VIBRATION", -550);
  music.onValueChanged.Add([](bool on) {
    if (auto* s = UIManager::GetModule<UISettings>()) s->SetMusic(on);
  });
  sounds.onValueChanged.Add([](bool on) {
    if (auto* s = UIManager::GetModule<UISettings>()) s->SetSound(on);
  });
  haptic.onValueChanged.Add([](bool on) {
    if (auto* s = UIManager::GetModule<UISettings>()) s->SetHaptic(on);
  });
  screen.musicToggle = &music;
  screen.soundToggle = &sounds;
  screen.hapticToggle = &haptic;
  ButtonParts privacy = MakeButton("Privacy", k, "PRIVACY POLICY", kBottom, Vec2(0, 130),
                                   Vec2(620, 140), palette::kSky, 52);
  privacy.button->onClick.Add([] {
    if (auto* s = UIManager::GetModule<UISettings>()) s->Policy();
  });
  eu::Button& close = IconButton("Close", k, Vec2(1, 1), Vec2(-20, -20), 110, palette::kRed, nullptr);
  // A cross instead of an icon sprite.
  Transform* face = &close.targetGraphic->transform();
  if (engine::Transform* icon = face->Find("Icon")) icon->gameObject().SetActive(false);
  for (float a : {45.0f, -45.0f})
    ImageAt("Cross", face, kCenter, Vec2(0), Vec2(64, 16), Pill(), palette::kWhite)
        .transform().SetLocalEulerAngles(Vec3(0, 0, a));
  close.onClick.Add([] {
    if (auto* s = UIManager::GetModule<UISettings>()) s->Close();
  });
  return screen;
}

UIMoneys& BuildMoneys(Transform* canvas) {
  auto& screen = MakeScreen<UIMoneys>("UIMoneys", canvas);
  Transform* c = ContentOf(screen);
  // The counters stay over other screens, so they let taps through to whatever lies below them.
  screen.canvas->blocksRaycasts = false;
  // Builds one currency pill and adds its record to the screen. The sprite pointer is copied into
  // both the record and the image, so they share one sprite and neither is left without it.
  auto counter = [&](const std::string& name, MoneyType type, float x,
                     std::shared_ptr<eu::Sprite> icon) {
    GameObject& pill = Element(name, c, Vec2(0, 1), Vec2(x, -110), Vec2(280, 96));
    AddImage(pill, Pill(), Hex(0x140F26, 0.45f));
    UIMoneyType entry;
    entry.type = type;
    entry.currencyName = name;
    entry.sprite = icon;
    entry.icon = &ImageAt("Icon", &pill.transform(), Vec2(0, 0.5f), Vec2(40, 0), Vec2(104), icon,
                          palette::kWhite);
    entry.text = &Label("Amount", &pill.transform(), "0", kCenter, Vec2(34, 0), Vec2(200, 96), 50,
                        palette::kWhite);
    // The list receives a copy, so the fields must be filled before this line; a later change to
    // the local entry would not reach the screen.
    screen.moneyTypes.push_back(entry);
  };
  counter("Coins", MoneyType::MainCurrency, 200, CoinIcon());
  // Both pills are 280 wide. Coins cover 60 to 340 from the left edge and gems 390 to 670, so
  // there are 50 units between them.
  counter("Gems", MoneyType::SecondoryCurrency, 530, GemIcon());
  return screen;
}

UICounterManager& BuildCounters(Transform* canvas) {
  auto& screen = MakeScreen<UICounterManager>("UICounterManager", canvas);
  Transform* c = ContentOf(screen);
  screen.canvas->blocksRaycasts = false;
  GameObject& layout = Element("Timers", c, Vec2(0, 1), Vec2(200, -400), Vec2(340, 600));
  // With the pivot on the top edge, the y of -400 fixes where the column begins, and its 600 units
  // extend downwards from there.
  RectOf(layout).SetPivot(Vec2(0.5f, 1.0f));
  auto& group = layout.AddComponent<eu::VerticalLayoutGroup>();
  group.spacing = 16;
  // Keeps timers from being stretched to share the column's height: a single timer stays a small
  // pill at the top.
  group.childForceExpandHeight = false;
  group.childAlignment = eu::Alignment::Top;
  screen.timersLayout = &RectOf(layout);
  // The display template, inactive under the screen.
  GameObject& tpl = Element("TimerTemplate", c, kCenter, Vec2(0), Vec2(320, 110));
  // The component on the template holds references to the template's own icon, name and time
  // label, so a display is complete as one object.
  auto& display = tpl.AddComponent<UICounter>();
  display.timerBackground = &AddImage(tpl, Pill(), Hex(0x140F26, 0.5f));
  display.timerIcon = &ImageAt("Icon", &tpl.transform(), Vec2(0, 0.5f), Vec2(58, 0), Vec2(80),
                               Disc(), palette::kGold);
  display.timerNameText = &Label("Name", &tpl.transform(), "", kCenter, Vec2(40, 22),
                                 Vec2(220, 50), 30, Hex(0xFFFFFF, 0.8f));
  display.timerTimeText = &Label("Time", &tpl.transform(), "00:00", kCenter, Vec2(40, -18),
                                 Vec2(220, 60), 44, palette::kWhite);
  tpl.SetActive(false);
  // The manager gets the object itself, still inactive. The template stands outside the layout
  // group, so it takes up no slot in the column.
  screen.timerTemplate = &tpl;
  return screen;
}

UIEffects& BuildEffects(Transform* canvas) {
  // A plain layer and not a screen made by MakeScreen. It is left out of the manager's module
  // list, so GetModule is not the way to reach it; the class has its own static instance.
  GameObject& layer = Stretched("UIEffects", canvas);
  auto& effects = layer.AddComponent<UIEffects>();
  eu::Image& coin = ImageAt("UICoin", &layer.transform(), kCenter, Vec2(0), Vec2(90), CoinIcon(),
                            palette::kWhite);
  coin.raycastTarget = false;
  coin.gameObject().SetActive(false);
  // One inactive coin serves as the pattern for coin effects. It takes no raycasts, so flying
  // coins cannot block a button.
  effects.UICoin = &coin.gameObject();
  return effects;
}

}  // namespace

// [SECTION] BuildGameScreens
UIManager& BuildGameScreens(engine::Scene& scene) {
  (void)scene;
  eu::Canvas& canvas = eu::CreateCanvas("Screens");
  canvas.sortingOrder = 10;
  canvas.matchWidthOrHeight = 0.5f;
  Transform* root = &canvas.transform();
  auto& manager = canvas.gameObject().AddComponent<UIManager>();
  manager.mainCanvas = &canvas;

  UIGame& hud = BuildHud(root);
  UIPopups& popups = BuildPopups(root);
  UIStart& start = BuildStart(root);
  UITutorial& tutorial = BuildTutorial(root);
  UIFinish& finish = BuildFinish(root);
  UIFailed& failed = BuildFailed(root);
  UIReviveScreen& revive = BuildRevive(root);
  UIResume& resume = BuildResume(root);
  UIHome& home = BuildHome(root);
  UIMoneys& moneys = BuildMoneys(root);
  UICounterManager& counters = BuildCounters(root);
  UISettings& settings = BuildSettings(root);
  UIRateUs& rateUs = BuildRateUs(root);
  UIDebug& debug = BuildDebugPanel(root);
  BuildEffects(root);
  eu::Image& overlay = AddImage(Stretched("CameraBlackFade", root), nullptr, Color(0, 0, 0, 0));
  overlay.raycastTarget = false;
  manager.cameraBlackFade = &overlay;

  manager.modules = {&start,  &hud,    &popups, &finish,   finish.skinProgress.Get(),
                     &failed, &revive, &resume, &home,     &tutorial,
                     &settings, &moneys, &counters, &rateUs, &debug};
  canvas.gameObject().AddComponent<LevelFlow>();
  canvas.gameObject().AddComponent<BackKey>();

  // The sound player: the first one becomes the instance and outlives the scene.
  if (!AudioHandler::instance) engine::GameObject::Create("AudioHandler").AddComponent<AudioHandler>();
  return manager;
}

// [SECTION] BuildLoadingScreen
Loading& BuildLoadingScreen(engine::Scene& scene) {
  // The core's placeholder gives way to this screen.
  if (engine::GameObject* placeholder = scene.Find("Loading"))
    if (auto* starter = placeholder->GetComponent<LoadingSceneStarter>()) starter->SetEnabled(false);
  // The addToLoadingScene hook searches for this name to avoid a second build, so it must change
  // in both places.
  eu::Canvas& canvas = eu::CreateCanvas("LoadingScreen");
  canvas.sortingOrder = 20;
  canvas.matchWidthOrHeight = 0.5f;
  Transform* c = &canvas.transform();
  AddImage(Stretched("Background", c), Gradient(Hex(0xFF9A4D), Hex(0x7257F2)), palette::kWhite);
  for (int i = 0; i < 6; ++i) {
    // Diameters cycle through 120, 180 and 240 while x runs from 0 to 1 in fifths and y alternates
    // between 0.22 and 0.78. Example: i = 4 gives 180 units at (0.8, 0.22).
    const float s = 120.0f + static_cast<float>(i % 3) * 60.0f;
    ImageAt("Bubble", c, Vec2(static_cast<float>(i) / 5.0f, (i % 2) ? 0.78f : 0.22f),
            Vec2(0), Vec2(s), Disc(), Hex(0xFFFFFF, 0.08f));
  }
  ImageAt("Hand", c, kCenter, Vec2(0, 330), Vec2(240, 300), HandIcon(), palette::kWhite);
  // Built before the title and 12 units lower, so it shows as a soft shadow under the letters.
  Label("TitleShadow", c, "TIPTOE", kCenter, Vec2(0, 58), Vec2(1000, 240), 200, Hex(0x140F26, 0.25f));
  Label("Title", c, "TIPTOE", kCenter, Vec2(0, 70), Vec2(1000, 240), 200, palette::kWhite);
  Label("Tagline", c, "WALK ON TWO FINGERS", kCenter, Vec2(0, -70), Vec2(1000, 80), 46,
        Hex(0xFFFFFF, 0.85f));
  BarParts bar = MakeBar("LoadingBar", c, kBottom, Vec2(0, 300), Vec2(760, 64),
                         Hex(0x140F26, 0.3f), palette::kGold);
  Label("Caption", c, "LOADING...", kBottom, Vec2(0, 390), Vec2(700, 80), 44, palette::kWhite);
  Loading& loading = canvas.gameObject().AddComponent<Loading>();
  // The slider is the one link between the loading component and the picture; the rest of this
  // canvas is static.
  loading.loadingSlider = bar.slider;
  return loading;
}

// [SECTION] Wiring
namespace {

void WireServices() {
  UiServices& s = Services();
#ifdef TIPTOE_UI_MONETISATION
  s.isAdPlaying = [] {
    const ADManager* ads = ADManager::instance.Get();
    return ads && ads->isADPlaying;
  };
  s.isAdSdkInitialized = [] { return ADManager::IsSdkInitialized(); };
  s.showRewardedAd = [](std::function<void(bool)> callback, std::string_view placement) {
    ADManager::ShowRewardedAd(std::move(callback), placement);
  };
  s.showInterstitialAd = [](std::string_view placement, std::function<void()> onHidden) {
    ADManager::ShowInterstitialAd(placement, std::move(onHidden));
  };
  s.setConsent = [](bool given) {
    if (ADManager* ads = ADManager::instance.Get()) ads->SetConsent(given);
  };
  MonetisationHooks& m = MonetisationHooksRef();
  auto musicSource = []() -> engine::AudioSource* {
    AudioHandler* audio = AudioHandler::instance.Get();
    return audio ? audio->musicSource.Get() : nullptr;
  };
  m.music.isPlaying = [musicSource] {
    const engine::AudioSource* src = musicSource();
    return src && src->isPlaying();
  };
  m.music.isPaused = [musicSource] {
    const engine::AudioSource* src = musicSource();
    return src && src->isPaused();
  };
  m.music.pause = [musicSource] {
    if (engine::AudioSource* src = musicSource()) src->Pause();
  };
  m.music.unPause = [musicSource] {
    if (engine::AudioSource* src = musicSource()) src->UnPause();
  };
  m.music.play = [musicSource] {
    if (engine::AudioSource* src = musicSource()) src->Play();
  };
  m.music.switchedOn = [] { return AudioHandler::musicOn(); };
  m.revivesCount = [] {
    const auto* revive = UIManager::GetModule<UIReviveScreen>();
    return revive ? revive->revivesCount : 0;
  };
  s.reportRateUs = [](std::string_view showReason, int rateResult) {
    EventsManager::SendEvent_rateUs(showReason, rateResult);
  };
  s.adsEnabled = []() -> std::optional<bool> {
    const ADManager* ads = ADManager::instance.Get();
    if (!ads) return std::nullopt;
    return ads->enableAds;
  };
  s.setAdsEnabled = [](bool on) {
    ADManager* ads = ADManager::instance.Get();
    if (!ads) return;
    ads->enableAds = on;
    on ? ads->CreateBanner() : ads->DisableBanner();
  };
#endif
#ifdef TIPTOE_UI_GAMEPLAY
  s.playerProgress = []() -> std::optional<float> {
    const HC::Core::Player* player = HC::Core::Player::user.Get();
    if (!player) return std::nullopt;
    return std::clamp(player->PlayerProgress(), 0.0f, 1.0f);
  };
  s.botProgress = []() -> std::optional<float> {
    const PlayerHand* bot = PlayerHand::bot.Get();
    if (!bot) return std::nullopt;
    return std::clamp(bot->PlayerProgress(), 0.0f, 1.0f);
  };
  s.applyCameraPreset = [](const CameraPreset& preset) {
    const CameraManager* rig = CameraManager::instance.Get();
    HC::Core::TransformFollower* follower = rig ? rig->userCamera.Get() : nullptr;
    if (!follower) return false;
    ApplyCameraPreset(*follower, preset);
    return true;
  };
  s.turnLevelObjects = [](bool swapped) {
    const Stage* stage = Stage::actualStage.Get();
    if (!stage) return;
    // The bot's copy of the stage is nested under the player's: it turns with it.
    for (IBotPerceivable* item : stage->gameObject().GetComponentsInChildren<IBotPerceivable>(true)) {
      if (item->isCutTrap()) continue;
      if (auto* component = dynamic_cast<engine::Component*>(item))
        component->transform().SetLocalEulerAngles(swapped ? Vec3(0, 180, 0) : Vec3(0));
    }
  };
  GameplayHooks& g = GameplayHooksRef();
  g.setBotProgressName = [](const std::string& name) {
    if (auto* hud = UIManager::GetModule<UIGame>())
      if (eu::Text* label = hud->botProgressName.Get()) label->SetText(name);
  };
  g.updateSpeedLevelProgress = [](float progress, const std::string& label,
                                  const engine::Color& color) {
    if (auto* hud = UIManager::GetModule<UIGame>()) hud->UpdateSpeedLevelProgress(progress, label, color);
  };
  g.playClip = [](const std::string& key, float volume, float pitch) {
    if (AudioHandler* audio = AudioHandler::instance.Get()) audio->PlayClip(key, volume, pitch);
  };
  g.soundClip = [](const std::string& key) -> const engine::AudioClip* {
    const AudioHandler* audio = AudioHandler::instance.Get();
    if (!audio || !AudioHandler::soundsOn) return nullptr;
    auto it = audio->clips.find(key);
    return it != audio->clips.end() ? &it->second : nullptr;
  };
#endif
#ifdef TIPTOE_UI_CONSENT
  s.showConsentIfRequired = [](std::function<void()> onConfirmed) {
    ConsentWindow::ShowConsentIfRequired(std::move(onConfirmed));
  };
  s.hasUserConsent = [] { return ConsentWindow::HasUserConsent(); };
  s.showPrivacyDialog = [] {
    ConsentWindow::ShowPrivacyDialog();
#ifdef TIPTOE_UI_MONETISATION
    // An answer changed from the settings screen reaches the ads at once, not at the next start.
    ConsentWindow* window = ConsentWindow::instance.Get();
    if (!window) return;
    static const engine::Callback<bool> pass([](bool given) {
      if (ADManager* ads = ADManager::instance.Get()) ads->SetConsent(given);
    });
    window->onAnswered.Remove(pass);
    window->onAnswered.Add(pass);
#endif
  };
  s.dialogBack = [] {
    ConsentWindow* window = ConsentWindow::instance.Get();
    return window && window->Back();
  };
#endif
#if defined(TIPTOE_UI_MONETISATION) && defined(TIPTOE_UI_GAMEPLAY)
  // "level_finish" of a fail or a leave reports how far the hand came.
  MonetisationHooksRef().playerProgress = s.playerProgress;
#endif
  (void)s;
}

// Runs an action on a screen if it exists. The parameter is a plain function pointer, so only
// lambdas without captures fit; hooks that must pass on an argument, such as setCoinCounter, do
// their own lookup.
template <class T>
void WithModule(void (*action)(T&)) {
  if (T* module = UIManager::GetModule<T>()) action(*module);
}

}  // namespace

// [SECTION] InstallScreens
void InstallScreens() {
  WireServices();
  CoreHooks& hooks = Hooks();
  hooks.initializeScreens = [] {
    WithModule<UISettings>([](UISettings& s) { s.InitializeSettings(); });
    WithModule<UIRateUs>([](UIRateUs& r) { r.InitializeRateUs(); });
    WithModule<UIHome>([](UIHome& h) { h.InitializeHomeScreen(); });
    WithModule<UIMoneys>([](UIMoneys& m) {
      m.Show();
      m.UpdateMoneyText(false, MoneyType::SecondoryCurrency, 1, -1);
    });
  };
  hooks.setCoinCounter = [](int coins) {
    if (auto* m = UIManager::GetModule<UIMoneys>())
      m->UpdateMoneyText(false, MoneyType::MainCurrency, 1, coins);
  };
  hooks.countCurrency = [](MoneyType type, int, float seconds) {
    if (auto* m = UIManager::GetModule<UIMoneys>()) m->UpdateMoneyText(true, type, seconds, -1);
  };
  hooks.playOpeningFade = [] {
    if (UIManager* m = UIManager::instance.Get()) m->FadeOnStart();
  };
  hooks.playReviveFade = [] {
    if (UIManager* m = UIManager::instance.Get()) m->FadeInAndOut(0.4f, 0.9f);
  };
  hooks.setStartScreenVisible = [](bool visible) {
    if (auto* s = UIManager::GetModule<UIStart>()) visible ? s->Show() : s->Hide();
  };
  hooks.setStartScreenName = [](const std::string& nickname) {
    if (auto* s = UIManager::GetModule<UIStart>()) s->SetUsername(nickname);
  };
  hooks.showTutorial = [] {
    WithModule<UITutorial>([](UITutorial& t) {
      t.ClickAnimatation();
      t.ShowTutorialText();
    });
  };
  hooks.hideTutorialHints = [] { WithModule<UITutorial>([](UITutorial& t) { t.HideAll(); }); };
  hooks.setDebugPanelActive = [](bool active) {
    if (auto* d = UIManager::GetModule<UIDebug>()) active ? d->Show() : d->Hide();
  };
  hooks.setCurrencyCountersVisible = [](bool visible) {
    if (auto* m = UIManager::GetModule<UIMoneys>()) visible ? m->Show() : m->Hide();
  };
  hooks.setHudVisible = [](bool visible) {
    if (auto* g = UIManager::GetModule<UIGame>()) visible ? g->Show() : g->Hide();
  };
  hooks.hideSettingsScreen = [] {
    WithModule<UISettings>([](UISettings& s) {
      if (s.isShown()) s.Close();
    });
  };
  hooks.showFinishScreen = [] { WithModule<UIFinish>([](UIFinish& f) { f.Show(); }); };
  hooks.showFailScreen = [] { LevelFlow::ShowFailScreen(false); };
  hooks.playHaptic = [](HapticPulse pulse) { PlayHaptic(pulse); };
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    if (scene.Find("Screens")) return;  // installed twice
    BuildGameScreens(scene);
  };
  hooks.addToLoadingScene = [previous = hooks.addToLoadingScene](engine::Scene& scene) {
    if (previous) previous(scene);
    if (scene.Find("LoadingScreen")) return;
    BuildLoadingScreen(scene);
  };
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  if (std::none_of(steps.begin(), steps.end(),
                   [](const AfterLevelStep& s) { return s.name == UIRateUs::kStepName; }))
    steps.push_back({.name = UIRateUs::kStepName,
                     .applies =
                         [] {
                           const auto* r = UIManager::GetModule<UIRateUs>();
                           return r && r->RateUsAvaialble();
                         },
                     .open =
                         [](std::function<void()> onClosed) {
                           if (auto* r = UIManager::GetModule<UIRateUs>()) {
                             r->Offer(std::move(onClosed));
                           } else {
                             onClosed();
                           }
                         },
                     .order = UIRateUs::kStepOrder});
}

std::vector<AfterLevelStep>& AfterLevelSteps() {
  static std::vector<AfterLevelStep> steps;
  return steps;
}

namespace {

void RunStepsFrom(size_t index, std::shared_ptr<std::function<void()>> done,
                  engine::ObjectId scene) {
  const std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  // A restart in the meantime ends the chain: its level is gone.
  const User* user = User::instance.Get();
  if (!user || user->Id() != scene) return;
  for (; index < steps.size(); ++index) {
    const AfterLevelStep& step = steps[index];
    if (!step.open || (step.applies && !step.applies())) continue;
    engine::Log("SCREENS: after the level: " + step.name);
    auto closed = std::make_shared<bool>(false);
    step.open([index, done, scene, closed] {
      if (std::exchange(*closed, true)) return;  // a second close goes nowhere
      RunStepsFrom(index + 1, done, scene);
    });
    return;
  }
  (*done)();
}

}  // namespace

void RunAfterLevel(std::function<void()> done) {
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  std::stable_sort(steps.begin(), steps.end(),
                   [](const AfterLevelStep& a, const AfterLevelStep& b) { return a.order < b.order; });
  const User* user = User::instance.Get();
  RunStepsFrom(0, std::make_shared<std::function<void()>>(std::move(done)),
               user ? user->Id() : engine::ObjectId{});
}

void ResetScreensStatics() {
  AudioHandler::instance = nullptr;
  AudioHandler::soundsOn = true;
  AudioHandler::musicOn_ = true;
  UIManager::instance = nullptr;
  UIManager::tapticCurrentTime = 0;
  UIEffects::instance = nullptr;
  UICounterManager::countersEnabled = false;
  Services() = {};
  AfterLevelSteps().clear();
}

}  // namespace tiptoe
