// The open connections of one network listener, oldest first: which peer
// each came from, whether it has proved itself yet (a checked request head,
// an authenticated session) and how to close it. A listener that anyone may
// connect to keeps its connections within a cap and, when a new one comes at
// the cap, closes the oldest that has not proved itself, so idle or junk
// connections never crowd out a real client and never use up the process's
// descriptors. Safe from any thread; the closer runs outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lorvo::system {

class OpenConnections {
 public:
  using Closer = std::function<void()>;

  // Registers a connection; returns its id (ids grow with the accept order).
  uint64_t add(std::string peer, Closer close);
  // The connection has proved itself: it is never evicted from now on.
  void vet(uint64_t id);
  // Forgets a connection that ended; false when it had been evicted.
  bool remove(uint64_t id);
  // Whether `id` is still registered (not ended, not evicted).
  bool contains(uint64_t id) const;

  size_t size() const;
  size_t unvetted() const;
  size_t unvetted_from(const std::string& peer) const;

  // Forgets the oldest connection that has not proved itself and closes it;
  // returns its peer, or none when every one has proved itself.
  std::optional<std::string> evict_oldest_unvetted();
  // Forgets and closes every connection.
  void close_all();

 private:
  struct Entry {
    std::string peer;
    Closer close;
    bool vetted = false;
  };

  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 0;
};

}  // namespace lorvo::system
