// The asynchronous runtime: a few worker threads running an Asio io_context
// (timers, sockets, coroutines) and a larger blocking pool for work that waits
// on files, devices, child processes or the database. Nothing blocking runs on
// a worker or on the GTK main thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lorvo::app {

class Runtime {
 public:
  static constexpr unsigned kBlockingThreads = 16;

  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Runs `task` on a runtime worker.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  // Stops the workers and joins every thread; called once at exit.
  void shutdown();

 private:
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Runs `fn`, turning an escaping exception into the panic road (log
// "PANIC: ...", then the process guard's lines and exit status 1).
void run_guarded(const std::function<void()>& fn);

}  // namespace lorvo::app
