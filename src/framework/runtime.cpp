/*
 * Runs posted tasks on two sets of threads, the io_context's workers and a separate blocking pool.
 * Both spawn methods wrap the task in run_guarded, so an exception reaches the panic handler
 * instead of unwinding into Asio. The work guard keeps idle workers inside run() until shutdown.
 */
#include "framework/runtime.h"

#include "utils/cpu_count.h"
#include "utils/panic.h"

namespace lorvo::app {

Runtime::Runtime(unsigned workers)
    : guard_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      blocking_(kBlockingThreads) {
  // One CPU gives 2 workers, three give 3, sixteen give 4.
  if (workers == 0) workers = std::max(2u, std::min(4u, utils::usable_cpu_count()));
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      panic::prepare_thread_signal_stack();
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          panic::handle_current_exception();
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(io_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  // Makes run() return without draining the queue, so tasks not yet started are dropped; the joins
  // wait for running ones.
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

void run_guarded(const std::function<void()>& fn) {
  // The blocking pool's threads are Asio's own; each gets its stack here.
  panic::prepare_thread_signal_stack();
  try {
    fn();
  } catch (...) {
    panic::handle_current_exception();
  }
}

}  // namespace lorvo::app
