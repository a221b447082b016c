// A page's events by a socket of their own into its web process, where the
// extension the application loads there (web_process/) hands each batch to
// the page's runtime on that process's main loop; the page's command calls
// come back the same way. Against the channel's answers to a waiting
// question (and a call's script message and its reply), a batch skips
// WebKit's message threads on both sides and the script value an answer
// has to be made into here: the application's share of a held key's road
// drops to about a third of its processor time, and nothing waits on
// either side while the application is idle. The channel offers a page its
// feed and falls back to its questions when the web process has no
// extension or the feed is lost. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/main_thread.h"
#include "utils/result.h"

namespace lorvo::framework {

class EventFeed {
 public:
  struct Opened {
    std::unique_ptr<EventFeed> feed;
    int theirs;  // the web process's end, the caller's to hand over and close
  };
  // A connected pair of sockets; `call` gets each line the page sends (a
  // command call, event_feed_protocol.h), `lost` runs once, on the main
  // loop, when the web process's end closes or a write fails. Neither may
  // destroy the feed, which does nothing more once lost.
  static Result<Opened> open(MainThread, std::function<void(std::string_view line)> call,
                             std::function<void()> lost);
  ~EventFeed();
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  // Sends one batch (the JSON text of an array of events) as one frame.
  // What the socket cannot take at once goes when it can, in order; false
  // once the feed is lost.
  bool send(MainThread, std::string_view batch);
  // Bytes waiting for the socket to take them.
  size_t unsent() const { return unsent_.size(); }
  bool lost() const { return is_lost_; }

 private:
  EventFeed(int fd, std::function<void(std::string_view)> call, std::function<void()> lost);
  static int on_readable(int fd, unsigned condition, void* self);
  // False once the feed is lost.
  bool read_calls();
  static int on_writable(int fd, unsigned condition, void* self);
  bool write_unsent();
  void lose();

  int fd_;
  std::function<void(std::string_view)> call_;
  std::function<void()> lost_;
  unsigned read_watch_ = 0;
  std::string incoming_;  // the start of a line not yet ended
  unsigned writable_watch_ = 0;
  std::string unsent_;
  bool is_lost_ = false;
};

}  // namespace lorvo::framework
