/*
 * Implements cancellation tokens whose callbacks, keyed by increasing ids, run once and outside
 * the lock when cancel is first called. Parents and linked tokens reach their children through
 * callbacks that hold weak references. retain and release walk the parent chain, counting live
 * work and firing idle handlers.
 */
#include "core/runtime/CancelToken.h"

#include <vector>

namespace trevio {

std::shared_ptr<CancelToken> CancelToken::make(std::shared_ptr<CancelToken> parent) {
  std::shared_ptr<CancelToken> token(new CancelToken());
  if (parent) {
    token->parent_ = parent;
    // If the parent is already cancelled, the callback runs here, so the child starts out
    // cancelled with registration 0.
    token->parentRegistration_ = parent->onCancel([weak = std::weak_ptr<CancelToken>(token)] {
      if (auto child = weak.lock()) child->cancel();
    });
  }
  return token;
}

CancelToken::~CancelToken() {
  if (parent_ && parentRegistration_ != 0) parent_->removeCallback(parentRegistration_);
  for (auto& [weak, id] : links_) {
    if (auto other = weak.lock(); other && id != 0) other->removeCallback(id);
  }
}

void CancelToken::linkTo(const std::shared_ptr<CancelToken>& other) {
  // This is registered before mutex_ is taken, because onCancel may run the callback at once and
  // cancel would then lock the same mutex.
  const auto id = other->onCancel([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cancel();
  });
  std::lock_guard lock(mutex_);
  links_.emplace_back(other, id);
}

void CancelToken::cancel() {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  for (auto& [id, fn] : callbacks) fn();
}

std::uint64_t CancelToken::onCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // This check runs under the mutex that cancel also holds, so a callback is either stored
    // before the swap or run here, and never lost.
    if (!isCancelled()) {
      const auto id = nextId_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::removeCallback(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

void CancelToken::retain() {
  for (CancelToken* t = this; t != nullptr; t = t->parent_.get()) {
    t->live_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void CancelToken::release() {
  std::vector<std::function<void()>> idle;
  for (CancelToken* t = this; t != nullptr; t = t->parent_.get()) {
    if (t->live_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(t->mutex_);
      if (t->onIdle_) idle.push_back(t->onIdle_);
    }
  }
  for (auto& fn : idle) fn();
}

void CancelToken::setOnIdle(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  onIdle_ = std::move(fn);
}

}  // namespace trevio
