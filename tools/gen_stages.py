#!/usr/bin/env python3
"""Writes the level content: object templates, stages, packs, the registry and the textures.

  content/Resources/Stages/Objects/<Kind>.json ... one template per kind of stage object
  content/Resources/Stages/Pack<p>/Stage_<nn>.json the stages: copies of those templates
                                                   placed along the track
  content/Resources/Game/Packs/Pack<p>.json ...... the packs' stage lists
  content/Resources/Game/Stages.json ............. the pack list
  content/Resources/Game/Database.json ........... registry names
  content/Resources/Game/InteractivesTextureManager.json  the tube texture presets
  content/Resources/Textures/... ................. PNGs: the decal splat, the tube labels

The hand starts at z = 0 and walks along x = 0 towards +z. Models come from the ToyModel
component (game/gameplay/toy_models.h), which builds them when the stage loads. Every cut and
fire trap has a clear stretch before and after it, so a hand that lifts for it (and walks on at
three quarters of its speed) gets past and can run again before the next object.
Run from anywhere: python3 tools/gen_stages.py
"""
import json
import math
import os
import random
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "content", "Resources")

TRACK_WIDTH = 4.6
START_CLEAR = 8.0   # no object this close to the start
END_CLEAR = 8.0     # nor this close to the finish
TRAP_CLEAR = 4.0    # centre to centre, between a cut or fire trap and its neighbours
MIN_GAP = 2.2       # between any two objects
TOY_SCALE = 1.2     # toys next to the hand: big enough to read as things it steps on

STAGES = 22
# Packs of equal length: the stage manager finds a stage in its pack by the play position modulo
# the pack's length, so only equal packs play in file order (and in rising difficulty).
PACKS = [
    {"name": "Garden path", "count": 11,
     "floor": [0.56, 0.83, 0.47, 1], "rails": [1.0, 0.93, 0.72, 1], "ground": [0.33, 0.62, 0.38, 1]},
    {"name": "Kitchen table", "count": 11,
     "floor": [1.0, 0.86, 0.64, 1], "rails": [0.83, 0.52, 0.32, 1], "ground": [0.55, 0.72, 0.93, 1]},
]


# [SECTION] Small helpers
def ref(path, component=None):
    r = {"ref": path}
    if component:
        r["component"] = component
    return r


def comp(type_name, fields=None, enabled=True):
    c = {"type": type_name}
    if fields:
        c["fields"] = fields
    if not enabled:
        c["enabled"] = False
    return c


def node(name, position=None, rotation=None, scale=None, components=None, children=None,
         layer="Interactables", active=True):
    n = {"name": name}
    if not active:
        n["active"] = False
    if layer:
        n["layer"] = layer
    if position is not None:
        n["position"] = [round(v, 4) for v in position]
    if rotation is not None:
        n["rotation"] = [round(v, 3) for v in rotation]
    if scale is not None:
        n["scale"] = [round(v, 4) for v in scale]
    if components:
        n["components"] = components
    if children:
        n["children"] = children
    return n


def model(shape, color, accent=None, detail=None, smooth=0.35, **extra):
    f = {"shape": shape, "color": color, "smoothness": smooth}
    if accent:
        f["accentColor"] = accent
    if detail:
        f["detailColor"] = detail
    f.update(extra)
    return comp("ToyModel", f)


def mesh_parts(shape, color, accent=None, detail=None, smooth=0.35, shadows=True, **extra):
    """A MeshFilter, a MeshRenderer and the ToyModel that fills them."""
    renderer = {} if shadows else {"castShadows": False}
    return [comp("MeshFilter"), comp("MeshRenderer", renderer or None),
            model(shape, color, accent, detail, smooth, **extra)]


def skinned_parts(shape, color, accent=None, detail=None, smooth=0.35, **extra):
    return [comp("SkinnedMeshRenderer"), model(shape, color, accent, detail, smooth, **extra)]


def trigger_box(size, center):
    return comp("BoxCollider", {"isTrigger": True, "size": [round(v, 3) for v in size],
                                "center": [round(v, 3) for v in center]})


def sound(raise_pitch=False, random_pitch=False, pitch=(0.9, 1.15)):
    f = {"raisePitch": raise_pitch, "raiseLimit": 5, "randomPitch": random_pitch,
         "pitchRange": list(pitch)}
    return comp("InteractiveSound", f)


def particle(name, position, rotation, fields, play_on_awake=False):
    base = {"playOnAwake": play_on_awake, "autoRandomSeed": True, "looping": False,
            "simulationSpace": "World"}
    base.update(fields)
    return node(name, position, rotation, components=[comp("ParticleEffect", base),
                                                      comp("ParticleRenderer")])


def burst(name, position, colors, count=24, speed=(3, 5.5), size=(0.14, 0.26), life=(0.6, 1.0),
          gravity=0.9, rotation=(-90, 0, 0), shape="Hemisphere", radius=0.3):
    return particle(name, position, rotation, {
        "duration": 1.0, "rateOverTime": 0, "bursts": [[0, count, 1, 0.01]], "shape": shape,
        "shapeRadius": radius, "startSpeed": list(speed), "startLifetime": list(life),
        "startSize": list(size), "startColor": colors[0], "startColorAlt": colors[1],
        "gravityModifier": gravity, "sizeOverLifetime": True, "sizeMultiplier": [1.0, 0.4]})


def confetti(name, position):
    return burst(name, position, ([1.0, 0.3, 0.5, 1], [0.3, 0.8, 1.0, 1]), count=30,
                 speed=(4, 7), size=(0.1, 0.2), life=(0.8, 1.3), gravity=1.0)


# [SECTION] Palette
# Bright, saturated, and each kind of thing in its own family: good toys warm and candy-like,
# hazards in warning colours, metal for blades.
COLORS = {
    "tube": [[0.95, 0.95, 1.0, 1], [0.35, 0.75, 1.0, 1], [0.2, 0.2, 0.25, 1]],
    "jar": [[1.0, 0.45, 0.55, 1], [1.0, 0.86, 0.25, 1], [0.2, 0.2, 0.25, 1]],
    "jar2": [[0.6, 0.45, 1.0, 1], [1.0, 1.0, 1.0, 1], [0.2, 0.2, 0.25, 1]],
    "bottle": [[0.3, 0.85, 0.55, 1], [1.0, 0.55, 0.2, 1], [0.2, 0.2, 0.25, 1]],
    "bottle2": [[1.0, 0.35, 0.3, 1], [1.0, 0.95, 0.9, 1], [0.2, 0.2, 0.25, 1]],
    "box": [[0.3, 0.6, 1.0, 1], [1.0, 0.85, 0.2, 1], [0.2, 0.2, 0.25, 1]],
    "box2": [[1.0, 0.55, 0.75, 1], [0.55, 0.95, 0.6, 1], [0.2, 0.2, 0.25, 1]],
    "jack": [[1.0, 0.6, 0.15, 1], [0.3, 0.55, 1.0, 1], [0.75, 0.75, 0.8, 1]],
    "candy": [[1.0, 0.3, 0.55, 1], [1.0, 0.75, 0.85, 1], [1.0, 1.0, 1.0, 1]],
    "candy2": [[0.45, 0.85, 1.0, 1], [0.85, 0.95, 1.0, 1], [1.0, 1.0, 1.0, 1]],
    "duck": [[1.0, 0.87, 0.2, 1], [1.0, 0.5, 0.1, 1], [0.1, 0.1, 0.1, 1]],
    "gum": [[1.0, 0.55, 0.8, 1], [1.0, 0.7, 0.9, 1], [0.2, 0.2, 0.25, 1]],
    "block": [[[0.95, 0.3, 0.3, 1], [1, 0.9, 0.3, 1]], [[0.3, 0.6, 1.0, 1], [1, 1, 1, 1]],
              [[0.35, 0.85, 0.4, 1], [1, 0.5, 0.2, 1]], [[1.0, 0.8, 0.2, 1], [0.6, 0.3, 0.9, 1]]],
    "cactus": [[0.25, 0.7, 0.3, 1], [0.86, 0.45, 0.27, 1], [1.0, 0.97, 0.8, 1]],
    "poop": [[0.5, 0.3, 0.14, 1], [0.5, 0.3, 0.14, 1], [1, 1, 1, 1]],
    "splat": [[0.42, 0.25, 0.11, 1]],
    "steel": [[0.82, 0.86, 0.9, 1], [0.55, 0.33, 0.18, 1], [0.45, 0.47, 0.5, 1]],
    "saw": [[0.85, 0.88, 0.92, 1], [0.95, 0.2, 0.2, 1], [0.3, 0.3, 0.33, 1]],
    "sawbase": [[0.3, 0.3, 0.33, 1], [0.3, 0.3, 0.33, 1], [0.2, 0.2, 0.2, 1]],
    "burner": [[0.22, 0.22, 0.26, 1], [1.0, 0.35, 0.08, 1], [0.35, 0.35, 0.4, 1]],
    "key": [[1.0, 0.8, 0.18, 1]],
    "glow": [[1.0, 0.95, 0.55, 1]],
}

CREAM = {"tube": [0.5, 0.9, 1.0, 1], "bottle": [1.0, 0.3, 0.2, 1], "bottle2": [1.0, 0.95, 0.85, 1]}
BLOOD = ([0.85, 0.0, 0.05, 1], [0.55, 0.0, 0.0, 1])


# [SECTION] Object kinds
# Each returns a template whose refs start at its own root. `variant` picks a colour family.
def cream_strand(at, rotation, color, blobs=8):
    """A CreamHandler with its strand of kinematic blobs, colliders off until released."""
    children = []
    for i in range(blobs):
        children.append(node(f"Blob_{i}", [0, 0, -0.09 * i], components=[
            comp("Rigidbody", {"mass": 0.05, "isKinematic": True, "drag": 0.5}),
            comp("SphereCollider", {"radius": 0.11}, enabled=False)] +
            mesh_parts("Cream", color, smooth=0.6)))
    squirt = burst("Squirt", [0, 0, 0.05], (color, [1, 1, 1, 1]), count=6, speed=(1.5, 3),
                   size=(0.08, 0.16), life=(0.3, 0.5), gravity=0.6, rotation=(0, 0, 0),
                   shape="Cone", radius=0.05)
    handler = comp("CreamHandler", {
        "cream": ref("Cream/Strand"), "creamOutFX": ref("Cream/Strand/Squirt", "ParticleEffect"),
        "particlesCount": 5, "initialCreamSpeed": 15, "turnOnPartTime": 0.1,
        "creamRigibodies": [ref(f"Cream/Strand/Blob_{i}", "Rigidbody") for i in range(blobs)]})
    return node("Cream", components=[handler], children=[
        node("Strand", at, rotation, children=children + [squirt])])


def cap_body(shape, at, colors):
    return node("Cap", at, components=[
        comp("Rigidbody", {"mass": 0.3, "isKinematic": True, "angularDrag": 0.3}),
        comp("SphereCollider", {"radius": 0.13})] +
        mesh_parts(shape, colors[0], colors[1], colors[2], smooth=0.5))


def toy(kind, variant=None, squash=True, bounce=False, cream=False, launch=False, effects=False):
    """A good toy: squashed by blend shapes, with any of bounce, cream, a launched cap, effects."""
    variant = variant or kind
    colors = COLORS[variant]
    shape = {"tube": "Tube", "jar": "Jar", "bottle": "Bottle", "box": "Box"}[kind]
    name = shape  # the sound clip and, for tubes, the texture preset
    flags = (32 if squash else 0) | (2 if bounce else 0) | (4 if cream else 0) | \
            (8 if launch else 0) | (16 if effects else 0)
    height = {"tube": 0.62, "jar": 0.9, "bottle": 1.35, "box": 1.0}[kind]
    width = {"tube": 2.1, "jar": 1.3, "bottle": 1.3, "box": 1.3}[kind]
    fields = {"interactiveName": name, "interativeType": "Good", "toySettings": flags,
              "blendTime": 0.25, "blendShapesID": [0],
              "toySkinnedRenderer": ref("Graphic", "SkinnedMeshRenderer"), "graphic": ref("Graphic")}
    children = [node("Graphic", components=skinned_parts(
        shape, colors[0], colors[1], colors[2], smooth=0.5, withCap=not launch))]
    if bounce:
        # The toy springs back part of the way once it is squashed.
        fields.update({"bounceBlendShape": 0, "bounceStartValue": 100, "bounceEndValue": 55})
    if launch:
        # The blast comes from below, in front and to the left: the cap flies up, away from the
        # camera and off to the right, not into the view.
        cap_shape, cap_at, center_at = {
            "tube": ("TubeCap", [1.0, 0.3, 0], [0.6, 0.05, -0.3]),
            "jar": ("JarLid", [0, 0.8, 0], [-0.3, 0.35, -0.35]),
            "bottle": ("BottleCap", [0, 1.2, 0], [-0.25, 0.75, -0.3]),
            "box": ("BoxLid", [0, 0.8, 0], [-0.35, 0.3, -0.4]),
        }[kind]
        children.append(cap_body(cap_shape, cap_at, colors))
        children.append(node("LaunchCenter", center_at))
        fields.update({"capRg": ref("Cap", "Rigidbody"), "launchCenter": ref("LaunchCenter"),
                       "explosionForce": 2.5, "upForce": 0.4, "launchDelay": 0,
                       "addTorque": [1.5, 0, 0.8]})
    if cream:
        cream_color = CREAM.get(variant, [1, 1, 1, 1])
        at, rot = {"tube": ([0.95, 0.3, 0], [0, 90, 0]), "bottle": ([0, 1.3, 0], [-90, 0, 0]),
                   "jar": ([0, 0.85, 0], [-90, 0, 0]), "box": ([0, 0.85, 0], [-90, 0, 0])}[kind]
        children.append(cream_strand(at, rot, cream_color))
        fields["creamHandler"] = ref("Cream", "CreamHandler")
    if effects:
        children.append(confetti("Confetti", [0, height, 0]))
        children.append(burst("Stars", [0, height * 0.6, 0],
                              ([1.0, 0.95, 0.4, 1], [1.0, 1.0, 1.0, 1]), count=14,
                              speed=(2, 4), gravity=0.3))
        fields["effects"] = [ref("Confetti", "ParticleEffect"), ref("Stars", "ParticleEffect")]
    comps = [trigger_box([width, height + 0.4, 1.1], [0, (height + 0.4) / 2, 0]),
             comp("InteractiveBuilder", fields), sound(raise_pitch=True)]
    return node(name, scale=[TOY_SCALE] * 3, components=comps, children=children)


def candy(variant="candy"):
    c = COLORS[variant]
    return node("Candy", scale=[TOY_SCALE] * 3, components=[
        trigger_box([1.2, 0.8, 0.9], [0, 0.4, 0]),
        comp("InteractiveBuilder", {
            "interactiveName": "Candy", "interativeType": "Good", "toySettings": 32 | 2,
            "blendTime": 0.2, "bounceBlendShape": 1, "bounceStartValue": 60, "bounceEndValue": 0,
            "toySkinnedRenderer": ref("Graphic", "SkinnedMeshRenderer"), "graphic": ref("Graphic")}),
        sound(raise_pitch=True)], children=[
        node("Graphic", components=skinned_parts("Candy", c[0], c[1], c[2], smooth=0.7))])


def duck():
    c = COLORS["duck"]
    # Hit, it squeaks and slides off the track.
    return node("Duck", scale=[TOY_SCALE] * 3, components=[
        trigger_box([1.1, 1.2, 1.1], [0, 0.6, 0]),
        comp("InteractiveBuilder", {
            "interactiveName": "Duck", "interativeType": "Good", "toySettings": 32,
            "blendTime": 0.2, "toySkinnedRenderer": ref("Graphic", "SkinnedMeshRenderer"),
            "graphic": ref("Graphic")}),
        comp("InteractiveMover", {"target": ref("Graphic"), "targetVector": [2.6, 0, 2.0],
                                  "isRelative": True, "time": 0.6, "ease": "OutQuad"}),
        sound(random_pitch=True, pitch=(0.95, 1.25))], children=[
        node("Graphic", components=skinned_parts("Duck", c[0], c[1], c[2], smooth=0.6))])


def jack_box():
    c = COLORS["jack"]
    # Hit, it plays its pop: the animator's trigger starts the state the ToyAnimator follows.
    return node("JackBox", scale=[TOY_SCALE] * 3, components=[
        trigger_box([1.2, 1.2, 1.1], [0, 0.6, 0]),
        comp("InteractiveBuilder", {
            "interactiveName": "JackBox", "interativeType": "Good", "toySettings": 16,
            "toySkinnedRenderer": ref("Graphic", "SkinnedMeshRenderer"), "graphic": ref("Graphic"),
            "effects": [ref("Confetti", "ParticleEffect")]}),
        comp("InteractiveAnimationPlay", {"triggerName": "Pop", "animator": ref("Graphic", "Animator")}),
        sound(raise_pitch=True)], children=[
        node("Graphic", components=skinned_parts("JackBox", c[0], c[1], c[2], smooth=0.45) + [
            comp("Animator", {"controller": "Stages/Objects/JackBoxController"}),
            comp("ToyAnimator", {"animator": ref("Graphic", "Animator"),
                                 "target": ref("Graphic", "SkinnedMeshRenderer"),
                                 "state": "Pop", "blendShape": 1})]),
        confetti("Confetti", [0, 1.2, 0])])


def gum():
    c = COLORS["gum"]
    # Sticky: it flattens under the hand and holds it back for a moment.
    return node("Gum", scale=[TOY_SCALE] * 3, components=[
        trigger_box([1.4, 0.9, 1.2], [0, 0.45, 0]),
        comp("InteractiveBuilder", {
            "interactiveName": "Gum", "interativeType": "Bad", "toySettings": 32, "blendTime": 0.3,
            "toySkinnedRenderer": ref("Graphic", "SkinnedMeshRenderer"), "graphic": ref("Graphic")}),
        comp("InteractiveSlowdown", {"endTime": 1.5, "speed": 0.6}),
        sound(random_pitch=True, pitch=(0.85, 1.05))], children=[
        node("Graphic", components=skinned_parts("Gum", c[0], c[1], c[2], smooth=0.8))])


def blocks():
    """An arch of toy blocks that a running hand knocks over. Until then the blocks are solid
    and kinematic: the hand's body passes between the pillars and under the lintel, so a lifted
    hand, which does not knock them over, is not stopped by them."""
    layout = [(-0.6, 0.25, 0), (-0.6, 0.75, 0), (0.6, 0.25, 0), (0.6, 0.75, 0), (0.0, 1.25, 0),
              (0.0, 1.75, 0)]
    children = []
    for i, at in enumerate(layout):
        col = COLORS["block"][i % 4]
        children.append(node(f"Block_{i}", at, [0, 8 * (i % 3) - 8, 0], components=[
            comp("Rigidbody", {"mass": 0.15, "isKinematic": True, "angularDrag": 0.2}),
            comp("BoxCollider", {"size": [0.5, 0.5, 0.5]})] +
            mesh_parts("Block", col[0], col[1], smooth=0.4)))
    # Off to the left: the blocks fly to the right, off the track, instead of onto the hand.
    children.append(node("Center", [-1.0, 0.4, -0.2]))
    return node("Blocks", components=[
        trigger_box([1.8, 2.0, 1.6], [0, 1.0, -0.35]),
        comp("InteractiveBuilder", {"interactiveName": "Blocks", "interativeType": "Bad",
                                    "toySettings": 0}),
        comp("ExplodeParts", {"explosionForce": 1.2, "explosionRadius": 3.0,
                              "explodeCenter": ref("Center"),
                              "parts": [ref(f"Block_{i}", "Rigidbody") for i in range(len(layout))]}),
        sound(random_pitch=True, pitch=(0.9, 1.1))], children=children)


def cactus():
    c = COLORS["cactus"]
    # Bad, and named "Cactus": the hand gets spikes. A plain object, not a toy, so a lifted hand
    # is pricked too: its fingertips still reach into the top of the trigger, its body brushes
    # the pot. It wobbles back when brushed.
    return node("Cactus", components=[
        trigger_box([1.1, 1.7, 1.0], [0, 0.85, 0]),
        comp("Interactive", {"interactiveName": "Cactus", "interativeType": "Bad"}),
        comp("BrushWobble", {"target": ref("Graphic", "SkinnedMeshRenderer"), "blendShape": 1,
                             "startValue": 100, "endValue": 0, "delay": 0.1, "seconds": 0.4}),
        sound(random_pitch=True, pitch=(0.9, 1.1))], children=[
        node("Graphic", components=skinned_parts("Cactus", c[0], c[1], c[2], smooth=0.3))])


def poop():
    c = COLORS["poop"]
    return node("Poop", components=[
        trigger_box([1.2, 0.9, 1.3], [0, 0.45, 0]),
        comp("Poop", {"interactiveName": "Poop", "interativeType": "Bad",
                      "poopDecalColor": [0.36, 0.22, 0.1, 1], "poopDecalSize": 0.35,
                      "animationTime": 0.8,
                      "poopRenderer": ref("Graphic", "SkinnedMeshRenderer"),
                      "poopSplatRenderer": ref("Splat", "SkinnedMeshRenderer"),
                      "poopSoundSource": ref(".", "AudioSource")}),
        comp("AudioSource", {"playOnAwake": False})], children=[
        node("Graphic", components=skinned_parts("Poop", c[0], c[1], c[2], smooth=0.6)),
        node("Splat", components=[comp("SkinnedMeshRenderer", {"castShadows": False}),
                                  model("Splat", COLORS["splat"][0], smooth=0.75)])])


def fire_trap():
    c = COLORS["burner"]
    flames = []
    for i, x in enumerate([-0.45, 0.0, 0.45]):
        flames.append(particle(f"Flames_{i}", [x, 0.12, 0], [-90, 0, 0], {
            "looping": True, "duration": 1.0, "rateOverTime": 28, "shape": "Cone",
            "shapeAngle": 12, "shapeRadius": 0.18, "startSpeed": [1.6, 2.6],
            "startLifetime": [0.45, 0.7], "startSize": [0.35, 0.6],
            "startColor": [1.0, 0.85, 0.2, 1], "startColorAlt": [1.0, 0.45, 0.05, 1],
            "gravityModifier": -0.15, "colorOverLifetime": True, "endColor": [0.9, 0.1, 0.0, 0.0],
            "sizeOverLifetime": True, "sizeMultiplier": [1.0, 0.25]}, play_on_awake=True))
    return node("FireTrap", components=[
        trigger_box([1.7, 1.6, 1.3], [0, 0.8, 0]),
        comp("FireTrap", {"interactiveName": "Fire", "interativeType": "Bad"}),
        sound()], children=[
        node("Graphic", components=mesh_parts("Burner", c[0], c[1], c[2], smooth=0.5, glow=0.8))] +
        flames)


def knife():
    c = COLORS["steel"]
    return node("Knife", components=[
        trigger_box([1.9, 1.5, 0.9], [0, 0.75, -0.1]),
        comp("CutTrap", {"interactiveName": "Knife", "interativeType": "Bad", "trapType": "Knife",
                         "decalsCenter": ref("DecalsCenter"),
                         "trapRenderer": ref("Blade", "MeshRenderer"),
                         "bloodFX": [ref("Blood", "ParticleEffect")]}),
        sound()], children=[
        node("Blade", components=mesh_parts("Knife", c[0], c[1], c[2], smooth=0.85, decalable=True)),
        node("DecalsCenter", [0, 0.3, -0.3]),
        burst("Blood", [0, 0.3, -0.3], BLOOD, count=26, gravity=1.2)])


def saw():
    c = COLORS["saw"]
    b = COLORS["sawbase"]
    # The disc leans towards the hand like the knife; it turns about its own z under torque,
    # held by a hinge to the world.
    return node("Saw", components=[
        trigger_box([2.1, 1.7, 0.9], [0, 0.8, -0.1]),
        comp("CutTrap", {"interactiveName": "Saw", "interativeType": "Bad", "trapType": "Saw",
                         "sawRigidbody": ref("Disc", "Rigidbody"),
                         "decalsCenter": ref("DecalsCenter"),
                         "trapRenderer": ref("Disc", "MeshRenderer"),
                         "bloodFX": [ref("Blood", "ParticleEffect")]}),
        sound()], children=[
        node("Base", components=mesh_parts("SawBase", b[0], b[1], b[2], smooth=0.3)),
        node("Disc", [0, 0.55, 0], [-18, 0, 0], components=[
            comp("Rigidbody", {"mass": 2.0, "useGravity": False, "angularDrag": 0.05,
                               "maxAngularVelocity": 25}),
            comp("HingeJoint", {"axis": [0, 0, 1]})] +
            mesh_parts("Saw", c[0], c[1], c[2], smooth=0.85, decalable=True)),
        node("DecalsCenter", [0, 0.3, -0.3]),
        burst("Blood", [0, 0.4, -0.3], BLOOD, count=30, gravity=1.2)])


def key():
    c = COLORS["key"]
    return node("Key", [0, 1.0, 0], components=[
        comp("SphereCollider", {"isTrigger": True, "radius": 0.75}),
        comp("Key", {"pickupSfx": ref("Sparkle", "ParticleEffect"), "keySfx": ref("Glow")})],
        children=[
            node("Graphic", components=mesh_parts("Key", c[0], smooth=0.9)),
            node("Glow", [0, 0.1, 0.08], components=[
                comp("MeshFilter"), comp("MeshRenderer", {"shader": "Unlit", "castShadows": False}),
                model("KeyGlow", COLORS["glow"][0], unlit=True)]),
            burst("Sparkle", [0, 0, 0], ([1.0, 0.9, 0.3, 1], [1, 1, 1, 1]), count=24,
                  speed=(2, 4), gravity=0.2, shape="Sphere")])


KINDS = {
    "Tube": lambda: toy("tube", squash=True, cream=True),
    "TubeLaunch": lambda: toy("tube", squash=True, launch=True, bounce=True),
    "Jar": lambda: toy("jar", squash=True, bounce=True),
    "JarLaunch": lambda: toy("jar", "jar2", squash=True, launch=True, effects=True),
    "Bottle": lambda: toy("bottle", squash=True, cream=True, launch=True),
    "BottleBounce": lambda: toy("bottle", "bottle2", squash=True, bounce=True, effects=True),
    "Box": lambda: toy("box", squash=True, bounce=True),
    "BoxSurprise": lambda: toy("box", "box2", squash=True, launch=True, effects=True),
    "Candy": candy,
    "Duck": duck,
    "JackBox": jack_box,
    "Gum": gum,
    "Blocks": blocks,
    "Cactus": cactus,
    "Poop": poop,
    "FireTrap": fire_trap,
    "Knife": knife,
    "Saw": saw,
    "Key": key,
}
TRAPS = {"FireTrap", "Knife", "Saw"}
GOOD = ["Tube", "TubeLaunch", "Jar", "JarLaunch", "Bottle", "BottleBounce", "Box", "BoxSurprise",
        "Candy", "Duck", "JackBox"]
BAD = ["Gum", "Blocks", "Cactus", "Poop"]


# [SECTION] Helper templates for the hand and the registry
def cactus_spike():
    return node("CactusSpike", layer=None, components=mesh_parts(
        "Spike", [0.95, 0.92, 0.6, 1], smooth=0.4, shadows=False))


def poop_footstep():
    return node("PoopFootstep", layer=None, components=mesh_parts(
        "Footstep", [0.42, 0.25, 0.11, 1], smooth=0.6, shadows=False))


JACK_CONTROLLER = {
    "parameters": [{"name": "Pop", "type": "trigger"}],
    "states": [{"name": "Closed", "length": 1.0, "loop": True},
               {"name": "Pop", "length": 0.45, "loop": False}],
    "transitions": [{"from": "Closed", "to": "Pop", "duration": 0,
                     "conditions": [{"parameter": "Pop", "mode": "If"}]}],
    "defaultState": "Closed",
}


# [SECTION] Copies
def copy_of(kind, template, name, position, rotation=None):
    """A copy of the object template of `kind` to sit at `name` under "Track", `position` from
    the template root's own."""
    base = template.get("position", [0, 0, 0])
    obj = {"template": f"Stages/Objects/{kind}", "name": name,
           "position": [round(base[i] + position[i], 4) for i in range(3)]}
    if rotation is not None:
        obj["rotation"] = rotation
    return obj


# [SECTION] Decoration
# Nothing here has a collider: the hands walk through it. Curved lines (CurvedLineRenderer, in
# game/gameplay/lines.h) are chains of points baked once into a mesh when they start. On long
# stages the fences past the first stretch are placed by a DynamicObjectsEditor as the hand
# comes near, so the stage starts light.
FENCE_SPAN = 6.0          # between a fence's two posts
FENCE_STEP = 8.0          # from one fence to the next (a gap between them)
FENCE_X = TRACK_WIDTH / 2 - 0.09   # on the rails
RAIL_TOP = 0.16
POST_HEIGHT = 0.66
LONG_STAGE = 100.0        # and longer: the fences past SPAWN_FROM come from the spawner
SPAWN_FROM = 12.0
SPAWN_DISTANCE = 45.0
TRAIL_Y = 0.02            # just over the floor's top; it stops short of the finish line's checker


def curved_line(name, points, width, colors, at, segment=0.15, position=None):
    """A chain of CurvedLinePoint children, drawn by a LineRenderer until it is baked into the
    MeshFilter on the same object. `at`: the line's path from its template's root."""
    chain = [node(f"P{i}", [round(v, 3) for v in p], layer=None,
                  components=[comp("CurvedLinePoint")]) for i, p in enumerate(points)]
    return node(name, position, layer=None, components=[
        comp("LineRenderer", {"startColor": colors[0], "endColor": colors[1], "castShadows": False}),
        comp("MeshFilter"), comp("MeshRenderer", {"castShadows": False}),
        comp("CurvedLineRenderer", {
            "bakeOnStart": True, "lineWidth": width, "lineSegmentSize": segment,
            "lineRenderer": ref(at, "LineRenderer"), "outputMeshFilter": ref(at, "MeshFilter"),
            "outputMeshRenderer": ref(at, "MeshRenderer"),
            "linePoints": [ref(f"{at}/P{i}", "CurvedLinePoint") for i in range(len(points))]})],
        children=chain)


def fence():
    """Two wooden posts on a rail and a rope sagging between them, the first post at the origin."""
    post_color, rope_color = [0.6, 0.4, 0.24, 1], [0.98, 0.98, 0.95, 1]  # wood, white
    top = RAIL_TOP + POST_HEIGHT
    posts = [node(f"Post{i}", [0, RAIL_TOP + POST_HEIGHT / 2, z], scale=[0.1, POST_HEIGHT / 2, 0.1],
                  layer=None, components=[
                      comp("MeshFilter", {"primitive": "Cylinder"}),
                      comp("MeshRenderer", {"color": post_color, "castShadows": False})])
             for i, z in enumerate([0.0, FENCE_SPAN])]
    # Three points make the sag: the smoothing curves the rope through them.
    sag = 0.3
    rope = [[0, top, 0], [0, top - sag, FENCE_SPAN / 2], [0, top, FENCE_SPAN]]
    return node("Fence", layer=None, children=posts + [
        curved_line("Rope", rope, 0.05, (rope_color, rope_color), "Rope", segment=0.2)])


def trail(length, rng, pack):
    """A chalk path weaving along the floor, between the start and the finish line."""
    amplitude, period, phase = rng.uniform(0.7, 1.2), rng.uniform(10, 16), rng.uniform(0, 2 * math.pi)
    z, points = 1.5, []
    while z < length - 2.5:
        points.append([amplitude * math.sin(2 * math.pi * z / period + phase), TRAIL_Y, z])
        z += 6.0
    chalk = [min(1.0, c * 0.25 + 0.78) for c in pack["floor"][:3]]
    return curved_line("Trail", points, 0.2, (chalk + [0.95], chalk + [0.6]), "Decor/Trail")


def decoration(index, length, pack_number):
    """The stage's decoration node: the trail, and fences along both rails."""
    rng = random.Random(500 + index)
    fence_name = "Stages/Decor/Fence"
    spawn = length >= LONG_STAGE
    copies, spawned = [], []
    z = 2.0
    while z + FENCE_SPAN < length - 3.0:
        for side in (-1, 1):
            at = [side * FENCE_X, 0, z]
            if spawn and z >= SPAWN_FROM:
                spawned.append([round(v, 3) for v in at])
            else:
                copies.append({"template": fence_name, "name": f"Fence_{len(copies):02d}",
                               "position": [round(v, 3) for v in at]})
        z += FENCE_STEP
    children = [trail(length, rng, PACKS[pack_number - 1])] + copies
    components = []
    if spawned:
        children.append(node("Fences", layer=None, components=[comp("DynamicObjectGroup", {
            "objectTemplate": fence_name, "dynamicLoadDistance": SPAWN_DISTANCE,
            "dynamicPoints": spawned})]))
        components.append(comp("DynamicObjectsEditor"))
    return node("Decor", layer=None, components=components or None, children=children)


# [SECTION] Stages
def stage_plan(index):
    """Kinds of objects for stage `index` (1-based), in track order."""
    rng = random.Random(1000 + index)
    d = (index - 1) / (STAGES - 1)
    bonus = index % 5 == 0
    if index == 1:
        # The tutorial: toys to squash, one poop, one cactus, one fire trap to lift over, keys.
        kinds = ["Candy", "Tube", "Jar", "Box", "Candy", "Duck", "Bottle", "Poop", "Tube",
                 "Candy", "FireTrap", "Jar", "Cactus", "JackBox", "BoxSurprise", "Key"]
        return 60, kinds
    if bonus:
        length = round(75 + 30 * d)
        count = round(20 + 8 * d)
        keys = stage_keys(index)
        kinds = [rng.choice(GOOD) for _ in range(count - 1 - keys)] + ["Key"] * keys + ["FireTrap"]
        rng.shuffle(kinds)
        return length, keys_off_traps(kinds)
    length = round(60 + 90 * d)
    count = min(40, round(15 + 25 * d))
    cuts = 1 + round(5 * d)
    fires = 1 + round(3 * d)
    poops = 1 + round(2 * d)
    cacti = round(3 * d) + (1 if index > 2 else 0)
    plain_bad = round(3 * d)
    keys = stage_keys(index)
    hazards = (["Knife" if rng.random() < 0.5 - 0.2 * d else "Saw" for _ in range(cuts)] +
               ["FireTrap"] * fires + ["Poop"] * poops + ["Cactus"] * cacti +
               [rng.choice(["Gum", "Blocks"]) for _ in range(plain_bad)] + ["Key"] * keys)
    goods = [GOOD[(index + i) % len(GOOD)] if i < len(GOOD) else rng.choice(GOOD)
             for i in range(max(0, count - len(hazards)))]
    kinds = goods + hazards
    rng.shuffle(kinds)
    # Open gently: the first two objects are toys.
    head = [k for k in kinds if k in GOOD][:2]
    for k in head:
        kinds.remove(k)
    return length, keys_off_traps(head + kinds)


def stage_keys(index):
    """Keys on a third of the stages, one to three each: about three keys every five stages, so
    that the key bar fills every few won levels."""
    return 1 + (index // 3) % 3 if index % 3 == 0 else 0


def keys_off_traps(kinds):
    """No key right before or after a cut or fire trap: the hand lifts in a trap's clear zone,
    and a key there would be a trap of its own. A key beside a trap trades places with the
    nearest toy whose neighbours are no traps."""
    kinds = list(kinds)

    def beside_trap(i):
        return any(0 <= j < len(kinds) and kinds[j] in TRAPS for j in (i - 1, i + 1))

    for i, k in enumerate(kinds):
        if k != "Key" or not beside_trap(i):
            continue
        spots = sorted((j for j, o in enumerate(kinds) if o in GOOD), key=lambda j: abs(j - i))
        for j in spots:
            kinds[i], kinds[j] = kinds[j], kinds[i]
            if not beside_trap(j) and not (kinds[i] in TRAPS):
                break
            kinds[i], kinds[j] = kinds[j], kinds[i]
    for i, k in enumerate(kinds):
        assert k != "Key" or not beside_trap(i), (kinds, i)
    return kinds


def place(length, kinds):
    """Track positions: equal shares of the track, two and a half around traps for their clear
    zones (a hand lifts a few units before a trap, and the toy just before it should still be
    reachable on foot)."""
    shares = [2.5 if k in TRAPS else 1.0 for k in kinds]
    usable = length - START_CLEAR - END_CLEAR
    unit = usable / sum(shares)
    z = START_CLEAR
    out = []
    for k, s in zip(kinds, shares):
        out.append(z + s * unit / 2)
        z += s * unit
    for i in range(1, len(out)):
        gap = out[i] - out[i - 1]
        need = TRAP_CLEAR if (kinds[i] in TRAPS or kinds[i - 1] in TRAPS) else MIN_GAP
        assert gap >= need - 1e-6, (kinds, i, gap)
    return out


def stage(index, pack, number, pack_number):
    length, kinds = stage_plan(index)
    positions = place(length, kinds)
    rng = random.Random(index)
    templates = {k: KINDS[k]() for k in set(kinds)}
    track = []
    for i, (k, z) in enumerate(zip(kinds, positions)):
        x = 0.0 if k in TRAPS or k in ("Poop", "Key", "Blocks") else rng.choice([-0.3, 0.0, 0.3])
        track.append(copy_of(k, templates[k], f"O{i + 1:02d}_{k}", [x, 0, z]))
    stage_type = "Tutorial" if index == 1 else ("Bonus" if index % 5 == 0 else "Default")
    floor_start, floor_end = -6.0, length + 12.0
    floor_len = floor_end - floor_start
    return {
        "name": f"Stage_{number:02d}",
        "components": [comp("Stage", {"stageType": stage_type, "playerStartPoint": ref("StartPoint")})],
        "children": [
            node("StartPoint", [0, 0, 0], layer=None),
            node("Floor", [0, 0, (floor_start + floor_end) / 2], layer="Floor", components=[
                comp("BoxCollider", {"size": [TRACK_WIDTH, 0.3, round(floor_len, 3)],
                                     "center": [0, -0.15, 0]}),
                comp("MeshFilter"), comp("MeshRenderer", {"castShadows": False}),
                model("Track", pack["floor"], pack["rails"], pack["ground"], smooth=0.15,
                      size=[TRACK_WIDTH, 0.3, round(floor_len, 3)])]),
            node("Track", layer=None, children=track),
            decoration(index, length, pack_number),
            node("Finish", [0, 0, length], components=[
                trigger_box([TRACK_WIDTH, 3.0, 1.0], [0, 1.5, 0]), comp("Finish")], children=[
                node("Arch", components=mesh_parts("FinishArch", [1, 1, 1, 1], [0.95, 0.25, 0.3, 1],
                                                   [1.0, 0.85, 0.2, 1], smooth=0.4,
                                                   size=[TRACK_WIDTH + 0.4, 0, 0])),
                node("Line", components=mesh_parts("FinishLine", [1, 1, 1, 1], shadows=False,
                                                   size=[TRACK_WIDTH - 0.4, 0, 1.2]))]),
        ],
    }


# [SECTION] Textures
def write_png(path, width, height, pixel):
    """RGBA8 PNG; pixel(x, y) -> (r, g, b, a) with y = 0 at the top row."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


# The one decal every mark is painted with (blood on the hand and the blades, poop on the
# fingers): white, tinted by the caller, with soft edges. A decal's box is twice its size across
# and is cut off hard at its sides, so everything stays well inside the image: a splat whose body
# is about a seventh of the box (at the size of a cut's marks, a little narrower than a finger),
# so a mark reads as a splash where it hit rather than a stain over the whole part, with a few
# streaks and drops thrown out around it.
# The body's edge: (waves around it, depth as a fraction of its radius, phase in radians).
SPLAT_BODY = 0.075
SPLAT_WAVES = [(3, 0.14, 0.7), (5, 0.12, 2.1), (7, 0.08, 5.2), (11, 0.04, 4.0)]
# Streaks out of the body, each ending in a drop: (angle in degrees, length, width), as fractions
# of the image.
SPLAT_STREAKS = [(38, 0.16, 0.042), (152, 0.11, 0.036), (262, 0.18, 0.04), (318, 0.07, 0.034)]
# Loose drops, none so small that a map's few texels turn it into a square: (angle in degrees,
# distance, radius, stretch away from the middle).
SPLAT_DROPS = [(10, 0.23, 0.026, 1.5), (72, 0.19, 0.021, 1.0), (100, 0.31, 0.03, 1.7),
               (188, 0.22, 0.024, 1.0), (214, 0.35, 0.027, 1.5), (292, 0.31, 0.021, 1.2),
               (342, 0.37, 0.023, 1.6)]
SPLAT_SOFT = 0.016  # the width of the soft edge, as a fraction of the image


def decal_splat(x, y, size=256):
    u, v = (x + 0.5) / size - 0.5, (y + 0.5) / size - 0.5

    def soft(inside, width=SPLAT_SOFT):
        # `inside`: distance inside the shape's edge (negative outside).
        t = min(1.0, max(0.0, inside / width + 0.5))
        return t * t * (3 - 2 * t)

    rho, theta = math.hypot(u, v), math.atan2(v, u)
    edge = SPLAT_BODY * (1 + sum(d * math.sin(n * theta + ph) for n, d, ph in SPLAT_WAVES))
    a = soft(edge - rho)
    for angle, length, width in SPLAT_STREAKS:
        c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        start = SPLAT_BODY * 0.6
        # Along the streak and across it; it narrows towards its end, where a drop sits.
        along = u * c + v * s - start
        across = abs(-u * s + v * c)
        t = min(1.0, max(0.0, along / length))
        half = width * (1 - 0.55 * t) * 0.5
        a = max(a, soft(half - math.hypot(along - t * length, across), min(SPLAT_SOFT, half)))
        drop = width * 0.42
        tip = start + length + drop * 1.6
        a = max(a, soft(drop - math.hypot(u - tip * c, v - tip * s), min(SPLAT_SOFT, drop)))
    for angle, dist, radius, stretch in SPLAT_DROPS:
        c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        du, dv = u - dist * c, v - dist * s
        radial, tangential = (du * c + dv * s) / stretch, -du * s + dv * c
        a = max(a, soft(radius - math.hypot(radial, tangential), min(SPLAT_SOFT, radius)))
    return 255, 255, 255, 255 * a


TUBE_LABELS = [
    # (base, stripe, dot): mint, strawberry, blueberry.
    ((235, 255, 245), (60, 200, 150), (255, 255, 255)),
    ((255, 236, 240), (240, 70, 110), (255, 255, 255)),
    ((232, 240, 255), (80, 120, 240), (255, 220, 90)),
]


def tube_label(style):
    base, stripe, dot = TUBE_LABELS[style]

    def pixel(x, y):
        # u runs around the tube (x), v along it (y): a wide band in the middle with a pattern.
        if style == 0:
            on = (y // 6) % 3 == 0
        elif style == 1:
            on = math.hypot((x % 16) - 8, (y % 16) - 8) < 4
        else:
            on = abs(((x + 2 * y) % 24) - 12) < 3
        col = stripe if on else base
        if 26 <= y <= 37:
            col = dot if (x // 8) % 2 else stripe
        return (*col, 255)

    return pixel


# [SECTION] Output
def write_json(rel, data):
    path = os.path.join(RES, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def main():
    for kind, make in KINDS.items():
        write_json(f"Stages/Objects/{kind}.json", make())
    write_json("Stages/Objects/CactusSpike.json", cactus_spike())
    write_json("Stages/Objects/PoopFootstep.json", poop_footstep())
    write_json("Stages/Objects/JackBoxController.json", JACK_CONTROLLER)
    write_json("Stages/Decor/Fence.json", fence())

    # Old stage files go: the packs below name every stage there is.
    for p in range(1, len(PACKS) + 1):
        folder = os.path.join(RES, "Stages", f"Pack{p}")
        if os.path.isdir(folder):
            for f in os.listdir(folder):
                if f.startswith("Stage_") and f.endswith(".json"):
                    os.remove(os.path.join(folder, f))

    index = 0
    pack_names = []
    for p, pack in enumerate(PACKS, start=1):
        entries = []
        for number in range(1, pack["count"] + 1):
            index += 1
            write_json(f"Stages/Pack{p}/Stage_{number:02d}.json", stage(index, pack, number, p))
            entries.append({"eventsNumber": index, "exludeFromLoop": index == 1,
                            "exludeFromCount": False, "exludeFromShuffle": False,
                            "path": f"Resources/Stages/Pack{p}/Stage_{number:02d}.json"})
        write_json(f"Game/Packs/Pack{p}.json", {"name": pack["name"], "stageData": entries})
        pack_names.append(f"Game/Packs/Pack{p}")
    assert index == STAGES
    write_json("Game/Stages.json", {"outType": "Mix", "packs": pack_names})

    write_json("Game/Database.json", {
        "objectTemplates": {"player_hand": "Hands/PlayerHand",
                            "cactus_spike": "Stages/Objects/CactusSpike",
                            "poop_footstep": "Stages/Objects/PoopFootstep"},
        "textures": {"default_decal": "Textures/default_decal"}})

    labels = [f"Textures/Toys/Tube_{i}" for i in range(len(TUBE_LABELS))]
    write_json("Game/InteractivesTextureManager.json", {
        "name": "InteractivesTextureManager", "layer": "Default",
        "components": [comp("InteractivesTextureManager", {"texturesPresets": [ref("Tube", "TexturesPresets")]})],
        "children": [node("Tube", layer=None, components=[comp("TexturesPresets", {
            "InteractiveName": "Tube",
            "additionalColors": [[0.45, 0.95, 0.75, 1], [1.0, 0.45, 0.6, 1], [0.5, 0.65, 1.0, 1]],
            "textures": labels})])]})

    write_png(os.path.join(RES, "Textures", "default_decal.png"), 256, 256, decal_splat)
    for i, name in enumerate(labels):
        write_png(os.path.join(RES, name + ".png"), 128, 64, tube_label(i))
    print(f"wrote {len(KINDS) + 2} object templates, {STAGES} stages in {len(PACKS)} packs")


if __name__ == "__main__":
    main()
