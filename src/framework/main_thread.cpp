#include "framework/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/runtime.h"

namespace lorvo::framework {
namespace {

std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_closed{false};

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};

struct PostedTask {
  std::function<void()> task;
  std::shared_ptr<Waiter> waiter;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  bool run = !g_closed.load();
  if (run) app::run_guarded(posted->task);
  if (posted->waiter) {
    std::lock_guard lock(posted->waiter->mutex);
    posted->waiter->done = true;
    posted->waiter->ran = run;
    posted->waiter->cv.notify_all();
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  // A source destroyed without running (its context went away) still
  // releases its waiter.
  if (posted->waiter) {
    std::lock_guard lock(posted->waiter->mutex);
    posted->waiter->done = true;
    posted->waiter->cv.notify_all();
  }
  delete posted;
}

}  // namespace

MainThread MainThread::current() {
  if (!is_current()) {
    std::fprintf(stderr, "main-thread work attempted off the main thread\n");
    std::abort();
  }
  return MainThread();
}

bool MainThread::is_current() {
  return g_main_id.load() == std::this_thread::get_id();
}

namespace main_thread {

void adopt_current_thread() {
  g_main_id.store(std::this_thread::get_id());
}

// Always queued on the main loop: g_main_context_invoke would run the task
// on the calling thread whenever it could acquire the idle context.
void queue(PostedTask* posted) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void post(std::function<void()> task) {
  if (g_closed.load()) return;
  queue(new PostedTask{std::move(task), nullptr});
}

bool run_and_wait(const std::function<void()>& task) {
  if (MainThread::is_current()) {
    task();
    return true;
  }
  if (g_closed.load()) return false;
  auto waiter = std::make_shared<Waiter>();
  queue(new PostedTask{task, waiter});
  std::unique_lock lock(waiter->mutex);
  // The loop may end while we wait; close() wakes us by draining the queue.
  while (!waiter->done) {
    waiter->cv.wait_for(lock, std::chrono::milliseconds(200));
    if (g_closed.load() && !waiter->done) return false;
  }
  return waiter->ran;
}

void close() {
  g_closed.store(true);
  // Run what is still queued so that its waiters return (the tasks see the
  // closed flag and do nothing).
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void reopen_for_tests() {
  g_closed.store(false);
}

}  // namespace main_thread
}  // namespace lorvo::framework
