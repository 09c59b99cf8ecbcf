/*
 * Keeps a control's registered actions and internal handlers in one entry list, and turns touch
 * tracking into control events that fire them. Adding and sending prune entries whose target has
 * died first. Sending works from a snapshot of the due entries, so actions that add or remove
 * registrations do not disturb the loop. Touch calls run began, then moved, then ended or
 * cancelled: the tracking flag set by a touch on an enabled control gates the later three.
 */
#include "platform/uikit/Control.h"

#include <algorithm>

#include "platform/uikit/Application.h"
#include "platform/uikit/Event.h"

RUNTIME_CLASS(uikit::UIControl, uikit::UIView, "UIControl");

namespace uikit {

// A second registration of the same target pointer and selector only widens the events of the
// existing entry and keeps its first action: adding TouchDown (1) and then TouchUpInside (64)
// leaves one entry with events 65.
void UIControl::addTargetEntry(std::weak_ptr<const void> life, const void* target, runtime::Object* object,
                               const std::string& selector, unsigned events, std::function<void(UIControl&)> action) {
  // Pruning first drops dead entries, so a new object that happens to sit at a dead target's
  // address is not merged into that stale entry.
  prune();
  for (auto& e : entries_) {
    if (!e.internal && e.target == target && e.selector == selector) {
      e.events |= events;
      return;
    }
  }
  entries_.push_back({std::move(life), target, object, selector, events, std::move(action)});
}

void UIControl::addInternalHandler(unsigned events, std::function<void(UIControl&)> handler) {
  prune();
  // An internal entry has no life pointer and stays alive through its flag alone, so pruning never
  // drops it.
  entries_.push_back({{}, nullptr, nullptr, {}, events, std::move(handler), true});
}

// Clears the bits on each matching non-internal entry, then drops every entry whose events are
// left at zero, including an internal handler registered with no events.
void UIControl::removeTarget(const void* target, const std::string& selector, unsigned events) {
  for (auto& e : entries_)
    if (!e.internal && (!target || e.target == target) && (selector.empty() || e.selector == selector))
      e.events &= ~events;
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.events == 0; }),
                 entries_.end());
}

void UIControl::sendActionsForControlEvents(unsigned events) {
  prune();
  // Actions may add or remove targets: run a snapshot, each target kept alive for its action.
  struct Due {
    std::shared_ptr<const void> life;
    runtime::Object* target;
    std::string selector;
    std::function<void(UIControl&)> action;
    bool internal;
  };
  std::vector<Due> due;
  for (const auto& e : entries_)
    if (e.events & events) due.push_back({e.life.lock(), e.object, e.selector, e.action, e.internal});
  // Keeps this control alive for the dispatch, even if an action drops the last other reference to
  // it.
  auto keep = shared_from_this();
  for (auto& d : due) {
    // Internal handlers run directly and in registration order with the actions, never through the
    // application.
    if (d.internal) {
      d.action(*this);
      continue;
    }
    if (!d.life) continue;
    // The application gets the selector, the runtime object (null for a target that is not one),
    // this control as sender and the event being delivered; the registered action is handed over
    // as a closure.
    UIApplication::shared().sendAction(runtime::sel_registerName(d.selector), d.target, this,
                                       UIEventDelivery::current(), [&] { d.action(*this); });
  }
}

// Matches by target pointer and any shared event bit. Dead targets are skipped but not pruned,
// since this is const.
std::vector<std::string> UIControl::actionsForTarget(const void* target, unsigned event) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (!e.internal && e.target == target && (e.events & event) && !e.life.expired()) out.push_back(e.selector);
  return out;
}

// Internal handlers count too, so their events appear even with no targets registered.
unsigned UIControl::allControlEvents() const {
  unsigned all = 0;
  for (const auto& e : entries_)
    if (e.alive()) all |= e.events;
  return all;
}

// Counts entries, not distinct targets: one target registered under two selectors counts twice.
std::size_t UIControl::targetCount() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.internal && !e.life.expired(); }));
}

void UIControl::touchBegan(CGPoint /*point*/) {
  // A disabled control never starts tracking, so the move, end and cancel calls of that touch do
  // nothing either.
  if (!enabled_) return;
  tracking_ = true;
  trackingInside_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::touchMoved(CGPoint point) {
  if (!tracking_) return;
  bool inside = pointInside(point);
  unsigned events = inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
  // Crossing the bounds adds the crossing event: a move from inside to outside sends DragOutside
  // and DragExit together (8 | 32 = 40).
  if (inside != trackingInside_) events |= inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
  trackingInside_ = inside;
  setHighlighted(inside);
  sendActionsForControlEvents(events);
}

void UIControl::touchEnded(CGPoint point) {
  if (!tracking_) return;
  // Tracking ends before the actions run, so an action that asks isTracking already sees false.
  tracking_ = false;
  // Only the lifting point decides inside or outside; where earlier moves ended plays no part.
  bool inside = pointInside(point);
  setHighlighted(false);
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchCancelled() {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel);
}

void UIControl::prune() {
  // Keeps internal entries and those whose target still lives.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.alive(); }), entries_.end());
}

}  // namespace uikit
