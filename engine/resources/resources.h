// Resources: object templates, text and JSON assets, loaded by name from the content directory.
//
//   engine::RegisterComponent<Spinner>("Spinner");          // once, at start-up
//   engine::Resources::SetContentDir(contentDir);
//   if (engine::GameObject* stage = engine::Resources::Load("Stages/Pack1/Stage_03"))
//     engine::Instantiate(*stage);
//
// A name is a relative path under <content>/Resources without the extension: names separated by
// '/', no "." or ".." parts, no backslashes, nothing that resolves (symlinks included) outside
// that folder. Names come from content data, so a bad one is refused with a log line.
//
// [SECTION] Template format
// Load("Stages/Pack1/Stage_03") reads <content>/Resources/Stages/Pack1/Stage_03.json:
//
//   {
//     "name": "Stage_03",              // default: the last part of the resource name
//     "active": true, "layer": "Interactables", "tag": "Untagged",
//     "position": [0, 0, 0], "rotation": [0, 90, 0], "scale": [1, 1, 1],
//     "components": [
//       {"type": "Spinner", "enabled": true,
//        "fields": {"speed": 3.5,
//                   "target": {"ref": "Arm/Hand"},
//                   "targetComponent": {"ref": "Arm/Hand", "component": "Spinner"}}}
//     ],
//     "children": [ {"name": "Arm", "children": [{"name": "Hand"}]} ]
//   }
//
// Every key is optional; a child has the same shape as the root (its name defaults to
// "GameObject"), or is a copy of another template, placed and named here:
//
//     {"template": "Stages/Objects/Poop", "name": "O03_Poop", "position": [0, 0, 21.5]}
//
// A copy takes only "name", "active", "position", "rotation" and "scale" (each replacing the
// template root's own when given). The copy's refs point into the copy, and refs of the
// including template can name objects inside it ("O03_Poop/Mesh"). A template cannot contain a
// copy of itself, nor be one at its root. The Transform is always there and is never listed: the object's position,
// rotation and scale set it. Field values by field type:
//   bool, int, float, double, string ... the JSON value (an int takes only whole numbers)
//   enum ............ its name when the enum has EnumNames, otherwise its integer value
//   Vec2/Vec3/Vec4 .. [x, y] / [x, y, z] / [x, y, z, w]
//   Quat ............ Euler degrees [x, y, z], or a quaternion [x, y, z, w]
//   Color ........... [r, g, b] or [r, g, b, a] in 0..1, or "#RRGGBB" / "#RRGGBBAA"
//   std::vector ..... an array of the element's form
//   Ref ............. null, or {"ref": path} with an optional "component": type name
// A ref path names an object by the names from the template root down ("" or "." is the root).
// With "component" the ref takes that component of the object; otherwise the first of the object,
// its transform, then its components in order that fits the field's type. Fields that are not
// given keep the component's defaults.
//
// Anything wrong (a missing file, bad JSON, an unknown key, type, field, layer or component, a
// wrong value, a ref that is not found or does not fit) refuses the whole template: every problem
// is logged as "RESOURCES: <file>: <field path>: <what>", nothing is left behind and Load returns
// nullptr.
//
// [SECTION] Lifetime
// Templates are engine objects in SceneManager::TemplateScene(): never awakened, never updated.
// The first Load of a name builds the template, later ones return it from the cache. They vanish
// with the runtime (the next runtime loads them again) and with UnloadUnused. Loading one again
// reads its file again; the parse of a text seen lately is reused. Main thread only, like the
// object model.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "engine/scene/scene.h"

namespace engine {

// [SECTION] Component registry
namespace detail {
using ComponentFactory = std::unique_ptr<Component> (*)();
void RegisterComponentType(std::string_view typeName, std::type_index type, ComponentFactory make);
}  // namespace detail

// Makes a component type loadable by templates under `typeName` (what Component::TypeName()
// returns). Registering a name again for the same type is fine; a name or a type already taken
// by another registration asserts. "Transform" is registered by the engine.
template <class T>
void RegisterComponent(std::string_view typeName) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from engine::Component");
  static_assert(std::is_default_constructible_v<T>, "templates build components by default");
  detail::RegisterComponentType(
      typeName, typeid(T), []() -> std::unique_ptr<Component> { return std::make_unique<T>(); });
}

// [SECTION] Resources
class Resources {
 public:
  // The content root; assets live under <dir>/Resources. Changing it empties the cache.
  static void SetContentDir(std::filesystem::path dir);
  static const std::filesystem::path& ContentDir();

  // The template root for `name` (Instantiate it; never change or awaken it), or nullptr (logged)
  // when the name or the file is bad. Needs a runtime.
  static GameObject* Load(std::string_view name);

  // Destroys (at the end of the frame) the cached templates that no declared field of any object
  // in the active or kept-alive scene refers to, and forgets them; the next Load reads the file
  // again. A template held only through a raw pointer or an undeclared member is released too.
  static void UnloadUnused();

  // The file <content>/Resources/<name><ext>; nullopt (logged) when the name or file is bad.
  static std::optional<std::string> LoadText(std::string_view name, std::string_view ext = ".txt");
  // <content>/Resources/<name>.json parsed; nullopt (logged with the byte position) when bad.
  // A number that no double holds, or values nested more than 256 deep, are refused too (logged
  // with the field), so every value it returns is safe to walk and print.
  static std::optional<nlohmann::json> LoadJson(std::string_view name);
};

// A JSON value as log lines show it: one line of at most 48 characters, no control bytes, and
// bounded work however large or deep the value is.
std::string DescribeJson(const nlohmann::json& v);

}  // namespace engine
