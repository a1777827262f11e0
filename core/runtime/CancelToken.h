#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace trevio {

// Cooperative cancellation shared by a task and everything it awaits. Tokens form a tree:
// cancelling one cancels its descendants. A token also counts the live work beneath it
// (running tasks, actions on their way to the store), so the store knows when an
// identifier has nothing left to cancel.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
 public:
  static std::shared_ptr<CancelToken> make(std::shared_ptr<CancelToken> parent = nullptr);
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void cancel();

  // Runs `fn` once when the token is cancelled; at once (returning 0) when it already is.
  // The returned id removes the callback again.
  std::uint64_t onCancel(std::function<void()> fn);
  void removeCallback(std::uint64_t id);

  // Also cancels this token when `other` is cancelled (a second parent that does not take part
  // in the live-work accounting).
  void linkTo(const std::shared_ptr<CancelToken>& other);

  // Live-work accounting, propagated to every ancestor.
  void retain();
  void release();
  std::int64_t liveCount() const { return live_.load(std::memory_order_acquire); }
  // Called (on the releasing thread) each time the live count drops to zero.
  void setOnIdle(std::function<void()> fn);

 private:
  CancelToken() = default;

  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> live_{0};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t nextId_ = 1;
  std::function<void()> onIdle_;
  std::shared_ptr<CancelToken> parent_;
  std::uint64_t parentRegistration_ = 0;
  std::vector<std::pair<std::weak_ptr<CancelToken>, std::uint64_t>> links_;
};

using CancelTokenRef = std::shared_ptr<CancelToken>;

}  // namespace trevio
