/*
 * Implements the gesture recognisers and a view's list of them. A view owns its recognisers
 * through shared pointers, and each recogniser keeps a raw pointer back to its view;
 * addGestureRecognizer and removeGestureRecognizer keep the two in step. The event driver feeds
 * touches in window coordinates. setState counts each state that fires and runs the actions, whose
 * targets are held weakly. A tap fails once its touch strays more than 10 points, and a pan begins
 * at kBeginDistance and then tracks translation and velocity.
 */
#include "platform/uikit/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/View.h"

namespace uikit {

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recogniser attached elsewhere is detached there first, so it belongs to one view at a time.
  // Adding it twice to the same view does nothing.
  if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(recognizer.get());
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
  recognizers_.push_back(recognizer);
  recognizer->view_ = this;
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->view_ = nullptr;
  recognizers_.erase(it);
}

void UIGestureRecognizer::removeTarget(const void* target, const std::string& selector) {
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [&](const Action& a) {
                                  // A null target or an empty selector matches anything, so
                                  // (nullptr, "") removes every action.
                                  return (!target || a.target == target) && (selector.empty() || a.selector == selector);
                                }),
                 actions_.end());
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  // When either view is missing, the stored window coordinates come back unconverted.
  if (!view || !view_) return location_;
  UIView* window = reinterpret_cast<UIView*>(view_->window());
  return view->convertPointFromView(location_, window);
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
  state_ = state;
  // Possible and Failed neither count nor fire. Began, Changed, Ended and Cancelled each do both.
  if (state == UIGestureRecognizerState::Possible || state == UIGestureRecognizerState::Failed) return;
  recognitions_++;
  // This keeps the recogniser alive while its actions run, even if one of them drops the last
  // other owner.
  auto keep = shared_from_this();
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](const Action& a) { return a.life.expired(); }),
                 actions_.end());
  // The actions run from a copy, so an action may add or remove targets without disturbing the
  // loop.
  auto due = actions_;
  for (auto& a : due) a.run(*this);
}

namespace {
double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

bool UITapGestureRecognizer::touchBegan(CGPoint windowPoint) {
  start_ = location_ = windowPoint;
  failed_ = false;
  return false;
}

bool UITapGestureRecognizer::touchMoved(CGPoint windowPoint, double /*time*/) {
  location_ = windowPoint;
  // Once the touch has gone past 10 points, the tap stays failed even if the touch comes back.
  if (distance(windowPoint, start_) > 10) failed_ = true;
  return false;
}

void UITapGestureRecognizer::touchEnded(CGPoint windowPoint, double /*time*/) {
  location_ = windowPoint;
  if (!failed_ && distance(windowPoint, start_) <= 10) setState(UIGestureRecognizerState::Ended);
  // The tap returns to Possible whether or not it fired.
  reset();
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
  if (!view || !view_) return translation_;
  UIView* window = reinterpret_cast<UIView*>(view_->window());
  // Both the start and start + translation are mapped into the view and then subtracted, so any
  // transform between the window and the view applies to the translation.
  CGPoint a = view->convertPointFromView(start_, window);
  CGPoint b = view->convertPointFromView({start_.x + translation_.x, start_.y + translation_.y}, window);
  return {b.x - a.x, b.y - a.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* /*view*/) {
  // Moves the start so that later moves measure from here: location (50, 50) with translation (0,
  // 0) puts the start at (50, 50).
  start_ = {location_.x - translation.x, location_.y - translation.y};
  translation_ = translation;
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* /*view*/) const { return velocity_; }

bool UIPanGestureRecognizer::touchBegan(CGPoint windowPoint) {
  start_ = last_ = location_ = windowPoint;
  translation_ = velocity_ = {0, 0};
  began_ = false;
  // A negative time marks that there is no sample yet, so the first move sets no velocity.
  lastTime_ = -1;
  return false;
}

bool UIPanGestureRecognizer::touchMoved(CGPoint windowPoint, double time) {
  if (lastTime_ >= 0 && time > lastTime_)
    velocity_ = {(windowPoint.x - last_.x) / (time - lastTime_), (windowPoint.y - last_.y) / (time - lastTime_)};
  last_ = location_ = windowPoint;
  lastTime_ = time;
  translation_ = {windowPoint.x - start_.x, windowPoint.y - start_.y};
  if (!began_) {
    // The pan begins at exactly 10 points. A return of true claims the touch, and every later move
    // claims it again with Changed.
    if (distance(windowPoint, start_) < kBeginDistance) return false;
    began_ = true;
    setState(UIGestureRecognizerState::Began);
    return true;
  }
  setState(UIGestureRecognizerState::Changed);
  return true;
}

void UIPanGestureRecognizer::touchEnded(CGPoint windowPoint, double time) {
  if (began_) {
    // The velocity is updated only if the finger moved since the last sample, so a lift in place
    // keeps the velocity of the last move.
    if (time > lastTime_ && lastTime_ >= 0 && (windowPoint.x != last_.x || windowPoint.y != last_.y))
      velocity_ = {(windowPoint.x - last_.x) / (time - lastTime_), (windowPoint.y - last_.y) / (time - lastTime_)};
    location_ = windowPoint;
    translation_ = {windowPoint.x - start_.x, windowPoint.y - start_.y};
    setState(UIGestureRecognizerState::Ended);
  }
  // A pan that never began ends without firing.
  began_ = false;
  reset();
}

void drivePanForTesting(UIPanGestureRecognizer& pan, UIGestureRecognizerState state, CGPoint translation,
                        CGPoint velocity, CGPoint windowLocation) {
  // Sets the fields directly and fires the given state, bypassing the touch path and its begin
  // distance.
  pan.location_ = windowLocation;
  pan.start_ = {windowLocation.x - translation.x, windowLocation.y - translation.y};
  pan.translation_ = translation;
  pan.velocity_ = velocity;
  pan.setState(state);
}

}  // namespace uikit
