// The numbered handles a plugin gives the page for work that outlives one
// call (a streamed fetch, a found update): the page names them by number in
// later calls. Commands run on several threads, so every access locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lorvo::framework::plugins {

template <typename T>
class HandleTable {
 public:
  uint32_t add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    uint32_t id = next_++;
    by_id_[id] = std::move(value);
    return id;
  }
  std::shared_ptr<T> find(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }
  // False when no handle had that number.
  bool remove(uint32_t id) {
    std::lock_guard lock(mutex_);
    return by_id_.erase(id) > 0;
  }

 private:
  std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<T>> by_id_;
};

}  // namespace lorvo::framework::plugins
