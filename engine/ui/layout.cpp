// Layout groups: rows and columns of children, sized from their preferred and flexible sizes.
#include <algorithm>
#include <cmath>

#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

namespace internal {
// Enabled groups sit in one static registry, and a rebuild pass runs through it outermost first.
// For a group, LayoutChildren gathers the children that take part, with their wanted, flexible and
// current sizes; preferredSize adds these up and asks nested groups in turn, so wanted sizes flow
// up from the leaves. ForceRebuild then shares out the group's rectangle and writes each child's
// place and size, so final sizes flow down.
Registry<LayoutGroup>& LayoutGroups() {
  static Registry<LayoutGroup> r;
  return r;
}

void RebuildLayouts() {
  std::vector<std::pair<int, LayoutGroup*>> groups;
  for (LayoutGroup* g : LayoutGroups().Live()) {
    if (!g->isActiveAndEnabled()) continue;
    int depth = 0;
    // Depth counts every ancestor, not just groups: a root has 0, its grandchild 2. Groups of
    // equal depth cannot contain each other, so their order does not matter.
    for (const Transform* t = g->transform().parent(); t; t = t->parent()) ++depth;
    groups.emplace_back(depth, g);
  }
  // Parents first: a group sizing its children comes before the children arrange theirs.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [depth, g] : groups) g->ForceRebuild();
}
}  // namespace internal

void LayoutElement::VisitFields(FieldVisitor& v) {
  v.Field("ignoreLayout", ignoreLayout);
  // A negative preferred size means unset, separately for each axis; zero is a real request for no
  // space.
  v.Field("preferredWidth", preferredWidth);
  v.Field("preferredHeight", preferredHeight);
  v.Field("flexibleWidth", flexibleWidth);
  v.Field("flexibleHeight", flexibleHeight);
}

void LayoutGroup::VisitFields(FieldVisitor& v) {
  // Read as left, right, top, bottom in x, y, z, w.
  v.Field("padding", padding);
  v.Field("spacing", spacing);
  v.Field("childAlignment", childAlignment);
  v.Field("childControlWidth", childControlWidth);
  v.Field("childControlHeight", childControlHeight);
  v.Field("childForceExpandWidth", childForceExpandWidth);
  v.Field("childForceExpandHeight", childForceExpandHeight);
  v.Field("reverseArrangement", reverseArrangement);
  v.Field("fitToContent", fitToContent);
}

// Enabling a group also installs the UI systems if a runtime exists, so the drawing pass will
// rebuild it without further setup.
void LayoutGroup::OnEnable() {
  internal::LayoutGroups().Add(this);
  internal::EnsureInstalled();
}

void LayoutGroup::OnDisable() { internal::LayoutGroups().Remove(this); }

namespace {

// One child's figures for a single pass. Component 0 of each vector is horizontal and 1 vertical,
// so the code can index by axis; rt is borrowed.
struct Child {
  RectTransform* rt;
  Vec2 preferred;  // what the child asks for
  Vec2 flexible;   // negative: not set
  Vec2 current;    // its size now
};

// Turns NaN and infinity into 0, which LayoutChildren treats as no answer and moves on to the next
// graphic.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

std::vector<Child> LayoutChildren(const Transform& t, bool reverse, const Rect& groupRect) {
  std::vector<Child> out;
  for (int i = 0; i < t.childCount(); ++i) {
    GameObject& go = t.GetChild(i)->gameObject();
    if (!go.activeSelf() || go.IsDestroying()) continue;
    RectTransform* rt = internal::FindExact<RectTransform>(go);
    if (!rt) continue;
    const internal::NodeCache& cache = internal::CacheOf(*rt);
    const LayoutElement* le = internal::Live(cache.layoutElement) ? cache.layoutElement : nullptr;
    if (le && le->ignoreLayout) continue;
    // Measured against the rectangle passed in, which saves a walk up the parents for each child.
    const Rect r = rt->RectIn(groupRect);
    Child c{rt, Vec2(0.0f), Vec2(-1.0f), Vec2(r.width, r.height)};
    // Preferred size: the layout element, else a nested group, else the first graphic asking.
    const LayoutGroup* nested = cache.layoutGroup;
    // This recurses down through nested groups; -1 marks that there is none.
    const Vec2 nestedSize = internal::Live(nested) ? nested->preferredSize() : Vec2(-1.0f);
    // The axes are settled separately, so a width may come from the element and the height from a
    // text.
    for (int a = 0; a < 2; ++a) {
      const float fromElement = le ? (a == 0 ? le->preferredWidth : le->preferredHeight) : -1.0f;
      if (fromElement >= 0) {
        c.preferred[a] = fromElement;
      } else if (nestedSize[a] >= 0) {
        c.preferred[a] = nestedSize[a];
      } else {
        for (const Graphic* g : cache.graphics) {
          if (!internal::Live(g)) continue;
          const float p = Finite(g->preferredSize()[a]);
          if (p > 0) {
            c.preferred[a] = p;
            break;
          }
        }
      }
      if (le) c.flexible[a] = a == 0 ? le->flexibleWidth : le->flexibleHeight;
    }
    out.push_back(c);
  }
  if (reverse) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

// Example for a row with controlled widths: children of 50 and 30, spacing 10 and side padding 5 +
// 5 give 50 + 30 + 10 + 10 = 100. The cross axis takes the largest child instead of the sum.
Vec2 LayoutGroup::preferredSize() const {
  const bool v = vertical();
  const int main = v ? 1 : 0, cross = 1 - main;
  const bool controlMain = v ? childControlHeight : childControlWidth;
  const bool controlCross = v ? childControlWidth : childControlHeight;
  const RectTransform* rt = internal::FindExact<RectTransform>(gameObject());
  const auto children = LayoutChildren(transform(), false, rt ? rt->rect() : Rect{});
  float mainSize = 0, crossSize = 0;
  for (const Child& c : children) {
    mainSize += controlMain ? c.preferred[main] : c.current[main];
    crossSize = std::max(crossSize, controlCross ? c.preferred[cross] : c.current[cross]);
  }
  // The guard matters: size() is unsigned, so an empty group would wrap around at minus one. Such
  // a group asks for its padding alone.
  if (children.size() > 1) mainSize += spacing * static_cast<float>(children.size() - 1);
  const float padMain = v ? padding.z + padding.w : padding.x + padding.y;
  const float padCross = v ? padding.x + padding.y : padding.z + padding.w;
  Vec2 out;
  out[main] = mainSize + padMain;
  out[cross] = crossSize + padCross;
  return out;
}

void LayoutGroup::ForceRebuild() {
  RectTransform* rt = internal::FindExact<RectTransform>(gameObject());
  if (!rt) return;
  const bool v = vertical();
  const int main = v ? 1 : 0, cross = 1 - main;
  const bool controlMain = v ? childControlHeight : childControlWidth;
  const bool controlCross = v ? childControlWidth : childControlHeight;
  const bool expandMain = v ? childForceExpandHeight : childForceExpandWidth;
  const bool expandCross = v ? childForceExpandWidth : childForceExpandHeight;
  Rect r = rt->rect();
  // Fitting comes before the children are gathered, because stretched children take their current
  // size from the group's new rectangle. Only the main axis is fitted.
  if (fitToContent) {
    const float want = preferredSize()[main];
    if ((v ? r.height : r.width) != want) {
      rt->SetSizeWithCurrentAnchors(v ? Axis::Vertical : Axis::Horizontal, want);
      r = rt->rect();
    }
  }
  const auto children = LayoutChildren(transform(), reverseArrangement, r);

  // Main-axis positions run from the left (horizontal) or the top (vertical).
  const float padStart = v ? padding.z : padding.x, padEnd = v ? padding.w : padding.y;
  const float crossStart = v ? padding.x : padding.z, crossEnd = v ? padding.y : padding.w;
  const float avail = (v ? r.height : r.width) - padStart - padEnd;
  const float availCross = (v ? r.width : r.height) - crossStart - crossEnd;
  const Vec2 f = AlignmentFactors(childAlignment);
  // The factors count y upwards while a column is filled from the top, hence 1 - y: TopLeft has y
  // = 1 and gives an offset of 0.
  const float alignMain = v ? 1.0f - f.y : f.x;
  const float alignCross = v ? f.x : 1.0f - f.y;

  std::vector<float> size(children.size()), flex(children.size());
  float used = 0, sumFlex = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const Child& c = children[i];
    size[i] = std::max(controlMain ? c.preferred[main] : c.current[main], 0.0f);
    const float fl = c.flexible[main];
    // An explicit flexible size counts only when the group controls the axis, and an explicit 0
    // then opts the child out of forced expansion.
    flex[i] = controlMain && fl >= 0 ? fl : (expandMain ? 1.0f : 0.0f);
    used += size[i];
    sumFlex += flex[i];
  }
  if (children.size() > 1) used += spacing * static_cast<float>(children.size() - 1);
  const float spare = avail - used;
  // With no flexible child the whole block moves by the alignment: 80 spare at factor 0.5 starts
  // it 40 further in. If space runs short, it starts at the padding and overflows the far end.
  float pos = padStart + (spare > 0 && !(sumFlex > 0) ? spare * alignMain : 0.0f);
  for (size_t i = 0; i < children.size(); ++i) {
    RectTransform& c = *children[i].rt;
    // Spare space is split by weight: 60 over weights 1 and 2 adds 20 and 40.
    const float slot = size[i] + (spare > 0 && sumFlex > 0 ? spare * flex[i] / sumFlex : 0.0f);
    const float childMain = controlMain ? slot : size[i];
    // An uncontrolled child keeps its size and is aligned inside its slot; a controlled one fills
    // the slot, so the offset is 0.
    c.SetInsetAndSizeFromParentEdge(v ? Edge::Top : Edge::Left, pos + (slot - childMain) * alignMain, childMain);

    float childCross = children[i].current[cross];
    if (controlCross) {
      const float fl = children[i].flexible[cross];
      // A child that does not expand gets its preferred size, capped so that it stays within the
      // padding.
      childCross = expandCross || fl > 0 ? availCross : std::min(children[i].preferred[cross], availCross);
    }
    childCross = std::max(childCross, 0.0f);
    c.SetInsetAndSizeFromParentEdge(v ? Edge::Left : Edge::Top, crossStart + (availCross - childCross) * alignCross,
                                    childCross);
    pos += slot + spacing;
  }
}

}  // namespace engine::ui
