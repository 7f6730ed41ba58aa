#!/usr/bin/env python3
"""Writes the skin shop's content: the catalogue, one item per skin, their templates and masks.

  content/Resources/Shop/Catalogue.json ....... categories, pages, prices, item names
  content/Resources/Shop/Items/<name>.json .... one per skin (its flags, template, mask)
  content/Resources/Shop/Gloves/<name>.json ... category 0: gloves on the hand's skeleton
  content/Resources/Shop/Jewels/<name>.json ... category 1: rings, bracelets, nails
  content/Resources/Shop/Riders/<name>.json ... category 2: things riding on the hand
  content/Resources/Shop/Masks/*.png .......... the hand's alpha masks ("_AlphaTex")

Wears are built in code at load by the WearModel component (game/gameplay/gameplay.h) from the
skeleton written here, which is the hand's own (tools/gen_hand_template.py): bones of the same
names, so Equipmentizer rebinds a wear to any hand by name. Riders are built by RiderModel and
kept on the hand's bone by RideOnHand.

Every glove skin, the bare default included, carries a mask: a hand keeps the last mask it was
given, so a glove followed by a skin without one would leave the hand cut away.
Run from anywhere: python3 tools/gen_skins.py
"""
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_hand_template as hand  # noqa: E402  (the skeleton every wear is shaped on)
from gen_stages import write_png  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "content", "Resources")
SHOP = os.path.join(RES, "Shop")

# The shop's preview turns an item's first child to this (InstantiatePreview); the item's model
# turns back inside it, so it stands upright in the shop as on the hand.
PREVIEW_EULER = [145, 90, 0]

NONE_ICON = "Shop/Icons/None"    # the rider default carries nothing to draw an icon of
GLOVE_MASK = "Shop/Masks/Glove"  # hides all of the hand's skin: a glove covers all of it
BARE_MASK = "Shop/Masks/Bare"    # hides nothing: the bare hand after a glove

GOLD = [1.0, 0.78, 0.25, 1]
SILVER = [0.86, 0.88, 0.92, 1]
RUBY = [0.85, 0.05, 0.15, 1]
SAPPHIRE = [0.15, 0.35, 0.95, 1]
DIAMOND = [0.75, 0.95, 1.0, 1]
PEARL = [0.97, 0.95, 0.88, 1]
BLACK = [0.08, 0.08, 0.09, 1]
WHITE = [0.97, 0.97, 0.97, 1]
NONE = [0, 0, 0, 0]


# [SECTION] Rotations (Euler(x, y, z) = Ry * Rx * Rz, degrees, as the engine's)
def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def transpose(a):
    return [[a[j][i] for j in range(3)] for i in range(3)]


def to_euler(r):
    x = math.asin(max(-1.0, min(1.0, -r[1][2])))
    if abs(r[1][2]) < 0.9999:
        y = math.atan2(r[0][2], r[2][2])
        z = math.atan2(r[1][0], r[1][1])
    else:
        y = math.atan2(-r[2][0], r[0][0])
        z = 0.0
    return [round(math.degrees(a), 4) for a in (x, y, z)]


def inverse_euler(e):
    return to_euler(transpose(hand.euler_matrix(e)))


# [SECTION] Template helpers
def ref(path, component=None):
    return hand.ref(path, component)


def skeleton():
    """The hand's bones under "Model": the palm and the fingers with their segment ends."""
    fingers = []
    for name in hand.ORDER:
        knuckle, euler, segs = hand.FINGERS[name]
        node = {"name": name, "position": knuckle, "rotation": euler, "children": []}
        if len(segs) == 2:
            node["children"].append({
                "name": f"{name}_Tip", "position": [0, -segs[0], 0],
                "children": [{"name": f"{name}_Tip_End", "position": [0, -segs[1], 0]}]})
        else:
            node["children"].append({"name": f"{name}_End", "position": [0, -segs[0], 0]})
        fingers.append(node)
    return {"name": "Palm", "position": hand.PALM_POS, "children": fingers}


def wear_template(name, fields):
    """A wear: its mesh is built on the hand's skeleton, and rebound to the hand it is put on."""
    model_fields = {"fingerRadius": hand.RADIUS, "palmSize": hand.PALM_SIZE}
    model_fields.update(fields)
    bones = [ref(p) for p in hand.bone_paths("Model", flat=False)]
    return {
        "name": name,
        "components": [{"type": "Equipmentizer", "fields": {"autoEquip": False}}],
        "children": [{"name": "Model", "components": [
            {"type": "SkinnedMeshRenderer", "fields": {"bones": bones,
                                                      "rootBone": ref("Model/Palm")}},
            {"type": "WearModel", "fields": model_fields}],
            "children": [skeleton()]}],
    }


def empty_wear(name):
    return {"name": name, "components": [{"type": "Equipmentizer", "fields": {"autoEquip": False}}]}


def rider_template(name, fields, size=1.0, bone="Palm", offset=(0, 0.225, 0),
                   bone_euler=(0, 0, 0)):
    """A rider: the model, `size` times as large as built, stands on `offset` of the bone,
    upright while the bone is at rest in `bone_euler` (a thumb is turned; the palm is not)."""
    root = [{"type": "Equipmentizer", "fields": {"autoEquip": False}}]
    children = []
    if fields is not None:
        root.append({"type": "RideOnHand", "fields": {
            "bone": bone, "offset": list(offset), "rotation": inverse_euler(list(bone_euler))}})
        shape = {"name": "Shape", "rotation": inverse_euler(PREVIEW_EULER), "scale": [size] * 3,
                 "components": [
            {"type": "MeshFilter"}, {"type": "MeshRenderer"},
            {"type": "RiderModel", "fields": fields}]}
        children = [{"name": "Model", "rotation": PREVIEW_EULER, "children": [shape]}]
    else:
        children = [{"name": "Model", "rotation": PREVIEW_EULER}]
    return {"name": name, "components": root, "children": children}


# [SECTION] Skins
def glove(pattern, color, pattern_color=BLACK, pattern_color2=WHITE, cuff=BLACK, size=0.3,
          smooth=0.3):
    return {"glove": True, "pattern": pattern, "color": color, "patternColor": pattern_color,
            "patternColor2": pattern_color2, "cuffColor": cuff, "patternSize": size,
            "smoothness": smooth}


# name: template fields (None: the bare hand).
GLOVES = {
    "bare": None,
    "garden": glove("Plain", [0.45, 0.68, 0.3, 1], cuff=[0.95, 0.8, 0.25, 1]),
    "ladybug": glove("Spots", [0.88, 0.12, 0.1, 1], BLACK, cuff=BLACK, size=0.26, smooth=0.55),
    "candy": glove("Stripes", [0.97, 0.42, 0.62, 1], WHITE, cuff=WHITE, size=0.2),
    "zebra": glove("Stripes", WHITE, BLACK, cuff=BLACK, size=0.3),
    "checkers": glove("Checks", WHITE, BLACK, cuff=[0.9, 0.1, 0.1, 1], size=0.2),
    "pixel": glove("Pixels", [0.2, 0.45, 0.95, 1], [0.95, 0.25, 0.75, 1], [1.0, 0.85, 0.1, 1],
                   cuff=BLACK, size=0.14),
    "shark": glove("Zigzag", [0.42, 0.52, 0.62, 1], WHITE, cuff=[0.18, 0.24, 0.35, 1], size=0.22,
                   smooth=0.5),
    "harley": glove("Flames", [0.1, 0.1, 0.12, 1], [1.0, 0.45, 0.05, 1], [1.0, 0.85, 0.2, 1],
                    cuff=[0.7, 0.72, 0.75, 1], size=0.22, smooth=0.6),
    "leopard": glove("Leopard", [0.93, 0.72, 0.35, 1], [0.25, 0.15, 0.08, 1],
                     [0.8, 0.45, 0.15, 1], cuff=BLACK, size=0.24),
    "plunger": glove("Plain", [0.86, 0.08, 0.1, 1], cuff=[0.55, 0.35, 0.18, 1], smooth=0.85),
    "rainbow": glove("Rainbow", WHITE, cuff=WHITE, size=0.3),
    "lava": glove("Camo", [0.35, 0.04, 0.02, 1], [0.95, 0.3, 0.05, 1], [1.0, 0.8, 0.2, 1],
                  cuff=BLACK, size=0.28),
    "frost": glove("Diamonds", [0.7, 0.88, 1.0, 1], WHITE, cuff=WHITE, size=0.22, smooth=0.7),
    "jungle": glove("Camo", [0.22, 0.35, 0.16, 1], [0.45, 0.5, 0.22, 1], [0.36, 0.25, 0.14, 1],
                    cuff=[0.2, 0.18, 0.12, 1], size=0.3),
    "royal": glove("Hearts", [0.35, 0.1, 0.5, 1], GOLD, cuff=GOLD, size=0.24, smooth=0.5),
    "golden": glove("Plain", GOLD, cuff=[0.95, 0.95, 0.9, 1], smooth=0.9),
    "galaxy": glove("Stars", [0.07, 0.08, 0.25, 1], [1.0, 0.9, 0.35, 1], WHITE,
                    cuff=[0.5, 0.3, 0.85, 1], size=0.26, smooth=0.4),
}


def jewel(**fields):
    return fields


JEWELS = {
    "plain": None,
    "goldring": jewel(ringBones=["RightLow"], ringAt=[0.3], metalColor=GOLD, gemColor=RUBY),
    "silverband": jewel(bracelet="Band", braceletColor=SILVER, gemColor=SAPPHIRE),
    "pearls": jewel(bracelet="Beads", beadColors=[PEARL]),
    "rednails": jewel(nailColors=[[0.85, 0.05, 0.1, 1]]),
    "twinrings": jewel(ringBones=["LeftLow", "RightLow"], ringAt=[0.3, 0.3], metalColor=SILVER,
                       gemColor=SAPPHIRE),
    "spikes": jewel(bracelet="Spikes", braceletColor=BLACK, beadColors=[SILVER]),
    "watch": jewel(bracelet="Watch", braceletColor=[0.45, 0.25, 0.12, 1], metalColor=GOLD,
                   beadColors=[WHITE]),
    "candybeads": jewel(bracelet="Beads", beadColors=[
        [0.95, 0.25, 0.3, 1], [1.0, 0.75, 0.15, 1], [0.3, 0.8, 0.35, 1], [0.25, 0.55, 0.95, 1],
        [0.7, 0.35, 0.9, 1]]),
    "blacknails": jewel(nailColors=[BLACK], ringBones=["LeftUpper"], ringAt=[0.55],
                        metalColor=SILVER, gemColor=NONE),
    "rainbownails": jewel(nailColors=[[0.95, 0.2, 0.2, 1], [1.0, 0.6, 0.1, 1], [1.0, 0.9, 0.2, 1],
                                      [0.3, 0.8, 0.3, 1], [0.2, 0.5, 0.95, 1], [0.65, 0.3, 0.9, 1]]),
    "diamond": jewel(ringBones=["RightLow", "LeftUpper"], ringAt=[0.3, 0.55], metalColor=GOLD,
                     gemColor=DIAMOND, bracelet="Band", braceletColor=GOLD),
}


def rider(shape, color, accent=RUBY, detail=BLACK, smooth=0.5, glow=0.0):
    return {"shape": shape, "color": color, "accentColor": accent, "detailColor": detail,
            "smoothness": smooth, "glow": glow}


LEFT_THUMB = ("LeftUpper", (0, -0.5, 0), hand.FINGERS["LeftUpper"][1])
RIGHT_THUMB = ("RightUpper", (0, -0.5, 0), hand.FINGERS["RightUpper"][1])

# name: (template fields, where it rides: (bone, offset, that bone's rest turn) or None for the
# back of the palm, its size on the hand, its scale in the shop's preview).
RIDERS = {
    "none": (None, None, 1.0, 1.0),
    "partyhat": (rider("PartyHat", [0.25, 0.55, 0.95, 1], [1.0, 0.85, 0.2, 1]), None, 1.3, 1.15),
    "propeller": (rider("PropellerCap", [0.9, 0.15, 0.15, 1], [1.0, 0.85, 0.15, 1],
                        [0.4, 0.4, 0.45, 1], smooth=0.6), None, 1.3, 1.05),
    "tophat": (rider("TopHat", [0.1, 0.1, 0.12, 1], [0.85, 0.1, 0.15, 1], smooth=0.4), None, 1.3,
               0.9),
    "crown": (rider("Crown", GOLD, RUBY, smooth=0.85), None, 1.3, 0.9),
    "viking": (rider("Viking", [0.62, 0.64, 0.68, 1], [0.72, 0.45, 0.2, 1], smooth=0.75), None,
               1.25, 0.75),
    "duck": (rider("Duck", [1.0, 0.85, 0.15, 1], [1.0, 0.5, 0.1, 1], BLACK, smooth=0.6), None,
             1.4, 1.1),
    "daisy": (rider("Daisy", WHITE, [1.0, 0.8, 0.15, 1], smooth=0.3), None, 1.35, 0.95),
    "flag": (rider("Flag", [0.9, 0.15, 0.2, 1], WHITE, [0.55, 0.35, 0.2, 1]), LEFT_THUMB, 1.2,
             0.7),
    "balloon": (rider("Balloon", WHITE, [0.95, 0.15, 0.3, 1], smooth=0.8), RIGHT_THUMB, 1.0,
                0.5),
    "halo": (rider("Halo", GOLD, [1.0, 0.8, 0.3, 1], smooth=0.8, glow=0.35), None, 1.3, 1.0),
    "ufo": (rider("Ufo", [0.75, 0.78, 0.82, 1], [0.35, 0.9, 0.95, 1], smooth=0.8), None, 1.3,
            0.8),
}


# [SECTION] The catalogue
def item(kind, template, weight, default=False, video=0, level=0, mask=None, preview_scale=1.0,
         icon=None):
    data = {"skinType": kind, "skinTemplate": template, "skinPreview": template,
            "weight": weight}
    if icon:
        data.update({"unlockedIcon": icon, "lockedIcon": icon, "skinProgressIcon": icon})
    if default:
        data.update({"selectedByDefault": True, "unlocked": True})
    if video:
        data.update({"onlyForVideo": True, "requiredWatchedVideos": video})
    if level:
        data.update({"onlyForPassedLevel": True, "requiredLevelToPass": level})
    if mask:
        data["alphaMask"] = mask
    if preview_scale != 1.0:
        data["previewScale"] = preview_scale
    return data


# Per category: pages of (page name, buttons, prices, [(skin, video, level)]). The cheaper-looking
# skins weigh less, so a random purchase gives them first. A first page starts counting its
# purchases at the skins already owned (the default), so its first price is never asked.
CATEGORIES = [
    ("GLOVES", "Gloves", [
        ("Classics", "FreeSkinAD", [150, 250, 400, 600, 900, 1300],
         [("bare", 0, 0), ("garden", 0, 0), ("ladybug", 0, 0), ("candy", 0, 0), ("zebra", 0, 0),
          ("checkers", 0, 0)]),
        ("Wild", "FreeMoneysAD", [500, 750, 1000, 1400, 1900],
         [("pixel", 0, 0), ("shark", 0, 0), ("harley", 0, 0), ("leopard", 0, 0),
          ("plunger", 0, 0), ("rainbow", 3, 0)]),
        # Earned only: a skin every 5 to 8 levels, and one for ten videos.
        ("Legends", "Hidden", [1000],
         [("lava", 0, 5), ("frost", 0, 11), ("jungle", 0, 18), ("royal", 0, 24),
          ("golden", 0, 30), ("galaxy", 10, 0)]),
    ]),
    ("JEWELS", "Jewels", [
        ("Shiny", "FreeSkinAD", [200, 300, 450, 650, 950, 1400],
         [("plain", 0, 0), ("goldring", 0, 0), ("silverband", 0, 0), ("pearls", 0, 0),
          ("rednails", 0, 0), ("twinrings", 0, 0)]),
        ("Bling", "FreeSkinAD", [500, 800, 1100, 1500, 2000],
         [("spikes", 0, 0), ("watch", 0, 0), ("candybeads", 0, 0), ("blacknails", 0, 0),
          ("rainbownails", 0, 0), ("diamond", 3, 0)]),
    ]),
    ("RIDERS", "Riders", [
        ("Hats", "FreeSkinAD", [200, 300, 500, 700, 1000, 1500],
         [("none", 0, 0), ("partyhat", 0, 0), ("propeller", 0, 0), ("tophat", 0, 0),
          ("crown", 0, 0), ("viking", 0, 0)]),
        ("Pals", "FreeSkinAD", [600, 900, 1200, 1600, 2200],
         [("duck", 0, 0), ("daisy", 0, 0), ("flag", 0, 0), ("balloon", 0, 0), ("halo", 0, 0),
          ("ufo", 10, 0)]),
    ]),
]
PAGE_COLORS = ["#FFD45C", "#7FD0FF", "#C58CFF"]


def none_icon(x, y, size=128):
    """A ring crossed out: "nothing", in white on a transparent ground."""
    u, v = (x + 0.5) / size - 0.5, (y + 0.5) / size - 0.5
    r = math.hypot(u, v)
    ring = 0.045 - abs(r - 0.34)
    slash = 0.045 - abs(u + v) / math.sqrt(2) if r < 0.34 else -1
    inside = max(ring, slash) * size  # in pixels, positive inside the mark
    a = min(1.0, max(0.0, inside + 0.5))
    return 235, 235, 245, 255 * a


# [SECTION] Output
def write_json(rel, data):
    path = os.path.join(RES, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def clear(folder, ext):
    path = os.path.join(SHOP, folder)
    if os.path.isdir(path):
        for f in os.listdir(path):
            if f.endswith(ext):
                os.remove(os.path.join(path, f))


def main():
    for folder in ("Items", "Gloves", "Jewels", "Riders"):
        clear(folder, ".json")
    write_png(os.path.join(RES, GLOVE_MASK + ".png"), 4, 4, lambda x, y: (0, 0, 0, 0))
    write_png(os.path.join(RES, BARE_MASK + ".png"), 4, 4, lambda x, y: (255, 255, 255, 255))
    write_png(os.path.join(RES, NONE_ICON + ".png"), 128, 128, none_icon)

    catalogue = {"shareCategoriesSelectedItem": False, "categories": []}
    for index, (title, folder, pages) in enumerate(CATEGORIES):
        category = {"categoryName": title, "pages": []}
        weight = 0
        for p, (page_name, buttons, prices, skins) in enumerate(pages):
            names = []
            for name, video, level in skins:
                template = f"Shop/{folder}/{name}"
                default = not names and p == 0
                scale = 1.0
                if index == 0:
                    fields = GLOVES[name]
                    write_json(template + ".json",
                               wear_template(name, fields) if fields else empty_wear(name))
                    kind, mask = "wear", GLOVE_MASK if fields else BARE_MASK
                elif index == 1:
                    fields = JEWELS[name]
                    write_json(template + ".json",
                               wear_template(name, fields) if fields else empty_wear(name))
                    kind, mask = "wear", None
                else:
                    fields, carry, size, scale = RIDERS[name]
                    if carry:
                        bone, offset, turn = carry
                        data = rider_template(name, fields, size, bone, offset, turn)
                    else:
                        data = rider_template(name, fields, size)
                    write_json(template + ".json", data)
                    kind, mask = "item", None
                icon = NONE_ICON if index == 2 and fields is None else None
                write_json(f"Shop/Items/{name}.json",
                           item(kind, template, 0 if default else weight, default, video, level,
                                mask, scale, icon))
                weight += 1
                names.append(name)
            category["pages"].append({"pageName": page_name, "pageColor": PAGE_COLORS[index],
                                      "buttonsType": buttons, "price": prices, "items": names})
        catalogue["categories"].append(category)
    write_json("Shop/Catalogue.json", catalogue)
    print("wrote", os.path.relpath(SHOP, ROOT))


if __name__ == "__main__":
    main()
