// An anchor for figures that grow with the time a road lay idle: memory of
// the bench's own process, written once before each hold and written again,
// timed, once the dictation is over. On a machine whose host reclaims the
// memory a guest leaves alone (a virtual machine behind a balloon or a
// compressed swap), the first write after a minute costs several times what
// it costs after three seconds, and every process on the road from the key
// to the text pays it on each page it comes back to. A second timed write
// straight after shows the same pages warm.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace lorvo::bench {

class IdleMemoryProbe {
 public:
  static constexpr std::size_t kPage = 4096;

  explicit IdleMemoryProbe(std::size_t bytes = std::size_t{32} << 20)
      : size_(bytes), pages_(std::make_unique<unsigned char[]>(bytes)) {
    touch();
  }

  // One write to each page.
  void touch() {
    for (std::size_t at = 0; at < size_; at += kPage) pages_[at] = static_cast<unsigned char>(pages_[at] + 1);
    // The writes must happen, not only be planned: the compiler sees no
    // reader of them otherwise.
    asm volatile("" : : "r"(pages_.get()) : "memory");
  }

  // The milliseconds of one touch().
  double timed_touch_ms() {
    auto start = std::chrono::steady_clock::now();
    touch();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  std::size_t megabytes() const { return size_ >> 20; }

 private:
  std::size_t size_;
  std::unique_ptr<unsigned char[]> pages_;
};

}  // namespace lorvo::bench
