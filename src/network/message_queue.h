#pragma once
// An unbounded FIFO queue that two threads share. Taking never waits for a producer: an empty
// queue simply yields nothing. The lock is held only for the few instructions of a push or a take.

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wz {

template <typename T>
class MessageQueue {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }

  std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // Everything queued so far, oldest first.
  std::vector<T> take_all() {
    std::deque<T> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(items_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace wz
