// The GTK main thread as an executor. Everything that touches GTK or WebKit
// runs there; other threads hand work over with post() or run_and_wait().
// Functions that may only run on the main thread take a MainThread token,
// which only code already on that thread can obtain.
#pragma once

#include <functional>

namespace lorvo::framework {

class MainThread {
 public:
  // The token of the calling thread; aborts when called off the main thread,
  // which is a programming fault.
  static MainThread current();

  // True on the thread that runs the GTK main loop.
  static bool is_current();

 private:
  MainThread() = default;
};

namespace main_thread {

// Marks the calling thread as the main thread. Called once, before GTK starts.
void adopt_current_thread();

// Queues `task` on the main loop and returns at once. Tasks posted after the
// loop ended are dropped.
void post(std::function<void()> task);

// Runs `task` on the main thread and waits for it; inline when already there.
// Returns false when the task could not run because the loop has ended.
bool run_and_wait(const std::function<void()>& task);

// Called after the main loop returned: releases every waiter and refuses
// later tasks.
void close();

// Undoes close(); for in-process tests that run several loops.
void reopen_for_tests();

}  // namespace main_thread
}  // namespace lorvo::framework
