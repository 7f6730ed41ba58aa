// Overlap without penetration. Trigger pairs and overlap queries only need to know which parts
// overlap; Bullet's convex algorithm runs its penetration solver for every part that does, and
// hands are full of trigger capsules wading through toys: that solver was most of a step.
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/physics/physics_internal.h"

namespace engine::physics_detail {

namespace {

// A box's copy without a margin: its core plus the margin would round off its edges and corners.
class Sharp {
 public:
  explicit Sharp(const btConvexShape* s) : shape_(s) {
    if (s->getShapeType() != BOX_SHAPE_PROXYTYPE) return;
    box_.emplace(static_cast<const btBoxShape*>(s)->getHalfExtentsWithMargin());
    box_->setMargin(0);
    shape_ = &*box_;
  }
  const btConvexShape* get() const { return shape_; }

 private:
  const btConvexShape* shape_;
  std::optional<btBoxShape> box_;
};

}  // namespace

Gap ConvexGap(const btConvexShape* a, const btTransform& xa, const btConvexShape* b,
              const btTransform& xb) {
  const Sharp sa(a), sb(b);
  btGjkEpaSolver2::sResults r;
  const btVector3 guess = xa.getOrigin() - xb.getOrigin();
  const btScalar marginA = sa.get()->getMargin(), marginB = sb.get()->getMargin();
  Gap gap;
  if (btGjkEpaSolver2::Distance(sa.get(), xa, sb.get(), xb, guess, r)) {
    const btVector3 span = r.witnesses[0] - r.witnesses[1];
    const btScalar cores = span.length();
    gap.distance = cores - marginA - marginB;
    if (cores > 0) {
      gap.normal = span / cores;
      gap.nearestOnB = r.witnesses[1] + gap.normal * marginB;
    }
    return gap;
  }
  // The cores meet: at least the margins deep.
  if (r.status == btGjkEpaSolver2::sResults::Penetrating) {
    gap.distance = -(marginA + marginB);
    return gap;
  }
  // GJK gave up on a degenerate case: the full solver decides.
  if (btGjkEpaSolver2::Penetration(sa.get(), xa, sb.get(), xb, guess, r)) {
    gap.distance = std::min(r.distance, btScalar(0));
    return gap;
  }
  gap.distance = 1;
  return gap;
}

namespace {

struct Part {
  const btConvexShape* shape;
  btTransform xf;
  int index;
  btVector3 min, max;
};

void CollectParts(const btCollisionObjectWrapper* w, std::vector<Part>& out) {
  out.clear();
  ForEachConvexPart(w->getCollisionShape(), w->getWorldTransform(),
                    [&out](const btConvexShape* s, const btTransform& xf, int index) {
                      Part p{s, xf, index, {}, {}};
                      s->getAabb(xf, p.min, p.max);
                      // Parts whose boxes are the contact gap apart still touch.
                      const btVector3 gap(kContactGap, kContactGap, kContactGap);
                      p.min -= gap;
                      p.max += gap;
                      out.push_back(p);
                    });
}

// One manifold per overlapping pair of parts, each with a single point whose indices name the
// parts (what the world's pair collection reads); nothing here ever pushes anything apart.
class TriggerOverlapAlgorithm final : public btCollisionAlgorithm {
 public:
  explicit TriggerOverlapAlgorithm(const btCollisionAlgorithmConstructionInfo& ci)
      : btCollisionAlgorithm(ci) {}
  ~TriggerOverlapAlgorithm() override {
    for (Entry& e : entries_) m_dispatcher->releaseManifold(e.manifold);
  }

  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo&, btManifoldResult*) override {
    // Scratch shared by the pairs: the pool's slots are too small to hold it.
    static thread_local std::vector<Part> parts0, parts1;
    CollectParts(w0, parts0);
    CollectParts(w1, parts1);
    // Parts that did not move overlap as they did: a lid resting in its toy's trigger, a toy
    // beside a parked saw. The manifolds already say so.
    if (SameAsLast(parts0, parts1)) return;
    Remember(parts0, parts1);
    for (Entry& e : entries_) e.seen = false;
    for (const Part& a : parts0) {
      for (const Part& b : parts1) {
        if (!TestAabbAgainstAabb2(a.min, a.max, b.min, b.max)) continue;
        const Gap gap = ConvexGap(a.shape, a.xf, b.shape, b.xf);
        if (!Touching(gap)) continue;
        Entry& e = EntryFor(w0->getCollisionObject(), w1->getCollisionObject(), a.index, b.index);
        e.seen = true;
        e.manifold->clearManifold();
        const btVector3 mid = (a.xf.getOrigin() + b.xf.getOrigin()) * btScalar(0.5);
        // The world's pair collection reads a negative distance as touching.
        const btScalar depth = std::min(gap.distance, btScalar(0)) - kContactGap;
        btManifoldPoint pt(a.xf.invXform(mid), b.xf.invXform(mid), btVector3(0, 1, 0), depth);
        pt.m_positionWorldOnA = mid;
        pt.m_positionWorldOnB = mid;
        pt.m_index0 = a.index;
        pt.m_index1 = b.index;
        e.manifold->addManifoldPoint(pt);
      }
    }
    for (size_t i = 0; i < entries_.size();) {
      if (entries_[i].seen) {
        ++i;
        continue;
      }
      m_dispatcher->releaseManifold(entries_[i].manifold);
      entries_[i] = entries_.back();
      entries_.pop_back();
    }
  }

  btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                 btManifoldResult*) override {
    return 1;
  }

  void getAllContactManifolds(btManifoldArray& out) override {
    for (Entry& e : entries_) out.push_back(e.manifold);
  }

 private:
  struct Entry {
    int index0, index1;
    btPersistentManifold* manifold;
    bool seen;
  };

  Entry& EntryFor(const btCollisionObject* o0, const btCollisionObject* o1, int i0, int i1) {
    for (Entry& e : entries_)
      if (e.index0 == i0 && e.index1 == i1) return e;
    entries_.push_back({i0, i1, m_dispatcher->getNewManifold(o0, o1), false});
    return entries_.back();
  }

  static bool SamePart(const Part& a, const Part& b) {
    const btTransform &x = a.xf, &y = b.xf;
    return a.shape == b.shape && a.index == b.index && x.getOrigin() == y.getOrigin() &&
           x.getBasis()[0] == y.getBasis()[0] && x.getBasis()[1] == y.getBasis()[1] &&
           x.getBasis()[2] == y.getBasis()[2];
  }

  bool SameAsLast(const std::vector<Part>& a, const std::vector<Part>& b) const {
    if (!haveLast_ || lastSplit_ != a.size() || last_.size() != a.size() + b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!SamePart(a[i], last_[i])) return false;
    for (size_t i = 0; i < b.size(); ++i)
      if (!SamePart(b[i], last_[a.size() + i])) return false;
    return true;
  }

  void Remember(const std::vector<Part>& a, const std::vector<Part>& b) {
    last_.assign(a.begin(), a.end());
    last_.insert(last_.end(), b.begin(), b.end());
    lastSplit_ = a.size();
    haveLast_ = true;
  }

  std::vector<Entry> entries_;
  std::vector<Part> last_;  // both objects' parts the entries were found for, the first's first
  size_t lastSplit_ = 0;
  bool haveLast_ = false;
};

// Algorithms live in the dispatcher's pool, whose slots fit Bullet's own.
static_assert(sizeof(TriggerOverlapAlgorithm) <= sizeof(btConvexConvexAlgorithm));

bool AllPartsConvex(const btCollisionShape* shape) {
  return ForEachConvexPart(shape, btTransform::getIdentity(),
                           [](const btConvexShape*, const btTransform&, int) {});
}

bool IsWhole(const btCollisionObjectWrapper* w) {
  return w->getCollisionShape() == w->getCollisionObject()->getCollisionShape();
}

class TriggerDispatcher final : public btCollisionDispatcher {
 public:
  using btCollisionDispatcher::btCollisionDispatcher;

  btCollisionAlgorithm* findAlgorithm(const btCollisionObjectWrapper* w0,
                                      const btCollisionObjectWrapper* w1,
                                      btPersistentManifold* shared,
                                      ebtDispatcherQueryType type) override {
    // Only whole objects: Bullet's own algorithms ask again for the parts of a compound or the
    // triangles of a mesh, and those answers must write into the manifold they are given.
    // Meshes keep Bullet's algorithms; a shape is only replaced with its object re-added.
    if (type == BT_CONTACT_POINT_ALGORITHMS && !shared && IsWhole(w0) && IsWhole(w1) &&
        (World::IsTriggerObject(w0->getCollisionObject()) ||
         World::IsTriggerObject(w1->getCollisionObject())) &&
        AllPartsConvex(w0->getCollisionShape()) && AllPartsConvex(w1->getCollisionShape())) {
      btCollisionAlgorithmConstructionInfo ci(this, 0);
      return new (allocateCollisionAlgorithm(sizeof(TriggerOverlapAlgorithm)))
          TriggerOverlapAlgorithm(ci);
    }
    return btCollisionDispatcher::findAlgorithm(w0, w1, shared, type);
  }
};

}  // namespace

std::unique_ptr<btCollisionDispatcher> MakeDispatcher(btCollisionConfiguration* config) {
  return std::make_unique<TriggerDispatcher>(config);
}

}  // namespace engine::physics_detail
