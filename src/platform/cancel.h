// A cancellation signal shared by background tasks: fired once, observed by
// many, with waits that end early when it fires.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tollvane::platform {

class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  void Cancel() const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state_->mu);
      if (state_->cancelled) return;
      state_->cancelled = true;
      callbacks.swap(state_->callbacks);
    }
    state_->cv.notify_all();
    for (auto& callback : callbacks) callback();
  }

  bool Cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
  }

  // Sleeps up to `timeout`; true when cancelled.
  bool WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled; });
  }

  // Runs `callback` on cancellation (at once when already cancelled). Used
  // to unblock a task waiting on something other than this token.
  void OnCancel(std::function<void()> callback) const {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->cancelled) {
        state_->callbacks.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tollvane::platform
