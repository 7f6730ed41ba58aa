#!/usr/bin/env python3
"""Writes the hand template, content/Resources/Hands/PlayerHand.json.

The hand walks on two fingers (LeftLow, RightLow) that hang from a rounded palm; two curled
fingers and two thumbs sit beside them. Its skinned mesh is built at load by the HandModel
component from the bones written here, so the skeleton below is the whole shape of the hand.
Run from anywhere: python3 tools/gen_hand_template.py
"""
import json
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "content", "Resources", "Hands", "PlayerHand.json")

SKIN = [0.98, 0.78, 0.64, 1]
PALM_POS = [0, 1.95, 0.05]
PALM_SIZE = [1.3, 0.45, 1.1]
SEG = 0.8          # upper segment of a walking finger
TIP = 0.78         # lower segment; the tip touches the floor at y ~ 0
RADIUS = 0.16

# name: (palm-local knuckle, euler, segment lengths)
FINGERS = {
    "LeftLow": ([-0.26, -0.2, 0.3], [0, 0, 0], [SEG, TIP]),
    "RightLow": ([0.26, -0.2, 0.3], [0, 0, 0], [SEG, TIP]),
    "LeftMiddle": ([-0.58, -0.12, 0.22], [-35, 0, -12], [0.75]),
    "RightMiddle": ([0.58, -0.12, 0.22], [-35, 0, 12], [0.75]),
    "LeftUpper": ([-0.7, 0.02, -0.2], [-20, 0, -75], [0.62]),
    "RightUpper": ([0.7, 0.02, -0.2], [-20, 0, 75], [0.62]),
}
ORDER = ["LeftLow", "LeftMiddle", "LeftUpper", "RightLow", "RightMiddle", "RightUpper"]
WALKING = ["LeftLow", "RightLow"]


def euler_matrix(e):
    # Euler(x, y, z) = Ry * Rx * Rz, degrees.
    x, y, z = (math.radians(a) for a in e)
    rx = [[1, 0, 0], [0, math.cos(x), -math.sin(x)], [0, math.sin(x), math.cos(x)]]
    ry = [[math.cos(y), 0, math.sin(y)], [0, 1, 0], [-math.sin(y), 0, math.cos(y)]]
    rz = [[math.cos(z), -math.sin(z), 0], [math.sin(z), math.cos(z), 0], [0, 0, 1]]
    mul = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return mul(ry, mul(rx, rz))


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def add(a, b):
    return [round(a[i] + b[i], 4) for i in range(3)]


def ref(path, component=None):
    r = {"ref": path}
    if component:
        r["component"] = component
    return r


def particle(name, position, rotation, fields):
    base = {"playOnAwake": False, "autoRandomSeed": True}
    base.update(fields)
    return {"name": name, "position": position, "rotation": rotation,
            "components": [{"type": "ParticleEffect", "fields": base},
                           {"type": "ParticleRenderer"}]}


def smile(name, color, alt):
    return particle(name, [0, 2.9, 0.1], [-90, 0, 0], {
        "duration": 1.0, "looping": False, "rateOverTime": 0, "bursts": [[0, 14, 1, 0.01]],
        "shape": "Hemisphere", "shapeRadius": 0.4, "startSpeed": [2.0, 3.5],
        "startLifetime": [0.6, 0.9], "startSize": [0.25, 0.42], "startColor": color,
        "startColorAlt": alt, "gravityModifier": 0.35, "sizeOverLifetime": True,
        "sizeMultiplier": [1.0, 0.3], "simulationSpace": "World"})


def fire(name):
    return particle(name, [0, -0.45, 0], [-90, 0, 0], {
        "looping": True, "rateOverTime": 40, "shape": "Cone", "shapeAngle": 15,
        "shapeRadius": 0.12, "startSpeed": [1.5, 2.5], "startLifetime": [0.35, 0.6],
        "startSize": [0.25, 0.45], "startColor": [1, 0.85, 0.2, 1],
        "startColorAlt": [1, 0.4, 0.05, 1], "gravityModifier": -0.2,
        "colorOverLifetime": True, "endColor": [0.8, 0.1, 0.0, 0.0], "sizeOverLifetime": True,
        "sizeMultiplier": [1.0, 0.2], "simulationSpace": "World"})


def capsule_collider(length, trigger=True):
    return {"type": "CapsuleCollider", "fields": {
        "isTrigger": trigger, "radius": RADIUS + 0.02, "height": length + 2 * RADIUS,
        "center": [0, -length / 2, 0]}}


def model_finger(name):
    knuckle, euler, segs = FINGERS[name]
    path = f"Graphic/Model/Palm/{name}"
    spawns = []
    node = {"name": name, "position": knuckle, "rotation": euler, "layer": "Player",
            "components": [capsule_collider(segs[0])], "children": []}
    if len(segs) == 2:
        tip = {"name": f"{name}_Tip", "position": [0, -segs[0], 0], "layer": "Player",
               "components": [capsule_collider(segs[1])],
               "children": [{"name": f"{name}_Tip_End", "position": [0, -segs[1], 0]},
                            {"name": f"{name}_Footstep", "position": [0, -segs[1] - 0.12, 0]},
                            fire(f"{name}_Fire")]}
        # Six item spawns in a spiral along the finger, three per segment.
        for seg_node, seg_len, base in ((node, segs[0], 1), (tip, segs[1], 4)):
            for k in range(3):
                ang = math.radians(120 * k + (60 if base == 4 else 0))
                y = -seg_len * (0.25 + 0.25 * k)
                r = RADIUS * 0.95
                spawn_name = f"{name}_Spawn{base + k}"
                seg_node["children"].append({
                    "name": spawn_name,
                    "position": [round(r * math.sin(ang), 4), round(y, 4), round(-r * math.cos(ang), 4)],
                    "rotation": [0, round(180 - math.degrees(ang), 2), 0]})
                spawn_path = (f"{path}/{spawn_name}" if seg_node is node
                              else f"{path}/{name}_Tip/{spawn_name}")
                spawns.append(ref(spawn_path))
        node["children"].append(tip)
        finger_fields = {
            "fingerType": name, "fingerCollider": ref(path, "CapsuleCollider"),
            "fingerRG": ref(f"{name}_Cut", "Rigidbody"),
            "footstepSpawn": ref(f"{path}/{name}_Tip/{name}_Footstep"),
            "fireParticles": ref(f"{path}/{name}_Tip/{name}_Fire", "ParticleEffect"),
            "render": ref(f"{name}_Cut", "MeshRenderer"),
            "blendshapeID": WALKING.index(name), "spawns": spawns}
    else:
        node["children"].append({"name": f"{name}_End", "position": [0, -segs[0], 0]})
        finger_fields = {"fingerType": name, "fingerCollider": ref(path, "CapsuleCollider"),
                         "blendshapeID": -1}
    node["components"].append({"type": "Finger", "fields": finger_fields})
    return node


def bone_paths(prefix, flat):
    out = [f"{prefix}/Palm"]
    for name in ORDER:
        if flat:
            out.append(f"{prefix}/{name}")
            if name in WALKING:
                out.append(f"{prefix}/{name}_Tip")
        else:
            out.append(f"{prefix}/Palm/{name}")
            if name in WALKING:
                out.append(f"{prefix}/Palm/{name}/{name}_Tip")
    return out


def ragdoll_bodies():
    """The physics copy: one body per bone, flat under the ragdoll root, joined like the bones."""
    palm_world = PALM_POS
    children = [{"name": "Palm", "position": palm_world, "layer": "Ragdoll", "components": [
        {"type": "Rigidbody", "fields": {"mass": 1.0, "angularDrag": 0.3}},
        {"type": "BoxCollider", "fields": {"size": PALM_SIZE}}]}]
    for name in ORDER:
        knuckle, euler, segs = FINGERS[name]
        rot = euler_matrix(euler)
        start = add(palm_world, knuckle)
        comps = [{"type": "Rigidbody", "fields": {"mass": 0.25, "angularDrag": 0.3}},
                 capsule_collider(segs[0], trigger=False),
                 {"type": "ConeTwistJoint", "fields": {
                     "connectedBody": ref("Graphic/Ragdoll/Palm", "Rigidbody"),
                     "axis": [0, -1, 0], "swingAxis": [1, 0, 0],
                     "swingLimit1": 45, "swingLimit2": 25, "twistLimit": 10}}]
        node = {"name": name, "position": start, "rotation": euler, "layer": "Ragdoll",
                "components": comps, "children": []}
        children.append(node)
        if len(segs) == 2:
            tip_start = add(start, apply(rot, [0, -segs[0], 0]))
            children.append({"name": f"{name}_Tip", "position": tip_start, "rotation": euler,
                             "layer": "Ragdoll", "components": [
                                 {"type": "Rigidbody", "fields": {"mass": 0.2, "angularDrag": 0.3}},
                                 capsule_collider(segs[1], trigger=False),
                                 {"type": "HingeJoint", "fields": {
                                     "connectedBody": ref(f"Graphic/Ragdoll/{name}", "Rigidbody"),
                                     "axis": [1, 0, 0], "useLimits": True,
                                     "minAngle": -80, "maxAngle": 5}}],
                             "children": [{"name": f"{name}_Tip_End", "position": [0, -segs[1], 0]}]})
        else:
            node["children"].append({"name": f"{name}_End", "position": [0, -segs[0], 0]})
    return children


def cut_copy(name):
    knuckle, _, segs = FINGERS[name]
    length = sum(segs)
    mid = add(add(PALM_POS, knuckle), [0, -length / 2, 0])
    return {"name": f"{name}_Cut", "active": False, "layer": "Ragdoll", "position": mid,
            "scale": [2 * RADIUS, length / 2, 2 * RADIUS], "components": [
                {"type": "Rigidbody", "fields": {"mass": 0.3}},
                {"type": "CapsuleCollider"},
                {"type": "MeshFilter", "fields": {"primitive": "Capsule"}},
                {"type": "MeshRenderer", "fields": {"color": SKIN}}]}


def main():
    model_bones = [ref(p) for p in bone_paths("Graphic/Model", flat=False)]
    ragdoll_bones = [ref(p) for p in bone_paths("Graphic/Ragdoll", flat=True)]
    fx_keys = ["speed", "smiles_good", "smiles_bad", "smiles_poop", "smiles_fire"]
    hand_model = {"type": "HandModel", "fields": {
        "skinColor": SKIN, "nailColor": [1.0, 0.9, 0.88, 1], "fingerRadius": RADIUS,
        "palmSize": PALM_SIZE}}
    template = {
        "name": "PlayerHand",
        "layer": "Player",
        "components": [
            # Drag: a bump from debris on the track must not leave the hand drifting sideways.
            {"type": "Rigidbody", "fields": {"mass": 1.0, "freezeRotation": True, "drag": 2.0}},
            {"type": "SphereCollider", "fields": {"radius": 0.3, "center": [0, 0.3, 0],
                                                  "friction": 0.0}},
            {"type": "PlayerHand", "fields": {
                "rg": ref(".", "Rigidbody"), "anim": ref("Graphic/Model", "Animator"),
                "graphic": ref("Graphic"), "ragdoll": ref(".", "Ragdoll"),
                "groundPoint": ref("GroundPoint"), "groundCheckDistance": 1.0,
                "handRenderer": ref("Graphic/Model", "SkinnedMeshRenderer"),
                "handFxKeys": fx_keys,
                "handFxEffects": [ref(f"Graphic/FX/{k}", "ParticleEffect") for k in fx_keys],
                "fingers": [ref(f"Graphic/Model/Palm/{n}", "Finger") for n in ORDER]}},
            {"type": "Ragdoll", "fields": {
                "graphicRender": ref("Graphic/Model", "SkinnedMeshRenderer"),
                "character": ref("Graphic/Model"), "ragdoll": ref("Graphic/Ragdoll"),
                "originalHip": ref("Graphic/Model/Palm"),
                "ragdollHip": ref("Graphic/Ragdoll/Palm", "Rigidbody"),
                "originalBones": model_bones, "ragdollBones": ragdoll_bones}},
            {"type": "AI", "fields": {"host": ref(".", "PlayerHand")}},
        ],
        "children": [
            # Stays at the root, so the ground check reaches the floor while the graphic is lifted.
            {"name": "GroundPoint", "position": [0, 0.6, 0]},
            {"name": "Graphic", "children": [
                {"name": "Model", "components": [
                    {"type": "SkinnedMeshRenderer", "fields": {
                        "bones": model_bones, "rootBone": ref("Graphic/Model/Palm")}},
                    hand_model,
                    {"type": "Animator", "fields": {"controller": "Hands/HandController"}},
                    {"type": "HandPoser", "fields": {
                        "animator": ref("Graphic/Model", "Animator"),
                        "palm": ref("Graphic/Model/Palm"),
                        "stepSwingDegrees": 32, "stepLift": 0.35}}],
                 "children": [{"name": "Palm", "position": PALM_POS,
                               "children": [model_finger(n) for n in ORDER]}]},
                {"name": "Ragdoll", "active": False, "components": [
                    {"type": "SkinnedMeshRenderer", "fields": {
                        "bones": ragdoll_bones, "rootBone": ref("Graphic/Ragdoll/Palm")}},
                    hand_model],
                 "children": ragdoll_bodies()},
                {"name": "FX", "children": [
                    particle("speed", [0, 1.3, 1.8], [0, 180, 0], {
                        "looping": True, "rateOverTime": 30, "shape": "Box",
                        "shapeBox": [1.8, 1.4, 0.1], "startSpeed": [0, 0],
                        "startLifetime": [0.2, 0.3], "startSize": [0.06, 0.12],
                        "startColor": [1, 1, 1, 0.7], "velocityOverLifetime": True,
                        "velocityZ": [35, 35], "simulationSpace": "World"}),
                    smile("smiles_good", [0.45, 0.95, 0.4, 1], [1.0, 0.9, 0.3, 1]),
                    smile("smiles_bad", [0.95, 0.3, 0.3, 1], [0.6, 0.2, 0.7, 1]),
                    smile("smiles_poop", [0.55, 0.35, 0.15, 1], [0.4, 0.25, 0.1, 1]),
                    smile("smiles_fire", [1.0, 0.55, 0.1, 1], [1.0, 0.85, 0.2, 1])]},
            ]},
            cut_copy("LeftLow"),
            cut_copy("RightLow"),
        ],
    }
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        json.dump(template, f, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(OUT, ROOT))


if __name__ == "__main__":
    main()
