/*
 * The caller blocks while a new POSIX thread runs its builder. A Job on the caller's stack carries
 * the builder in and the context or the exception out, unlocked because the caller reads it only
 * after the join.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "utils/panic.h"

namespace lorvo::app {
namespace {

struct Job {
  const ContextBuilder* build;
  std::unique_ptr<framework::AppContext> context;
  std::exception_ptr error;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  panic::prepare_thread_signal_stack();
  // An exception that left a thread's start routine would end in std::terminate, so it is kept for
  // the caller to report as kPanicked.
  try {
    job->context = (*job->build)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

}  // namespace

Result<std::unique_ptr<framework::AppContext>, ContextThreadFailure> build_on_context_thread(
    const ContextBuilder& build) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(ContextThreadFailure{ContextThreadFailure::Kind::kSpawn, os_error_text(rc)});
  Job job{&build, nullptr, nullptr};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  // rc keeps the first failure, so the attributes are destroyed on both outcomes.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(ContextThreadFailure{ContextThreadFailure::Kind::kSpawn, os_error_text(rc)});
  pthread_join(thread, nullptr);
  if (job.error)
    return fail(
        ContextThreadFailure{ContextThreadFailure::Kind::kPanicked, panic::message_of(job.error)});
  // A builder may return null without throwing; failing here keeps success non-null.
  if (!job.context)
    return fail(ContextThreadFailure{ContextThreadFailure::Kind::kPanicked,
                                     std::string("no context was built")});
  return std::move(job.context);
}

}  // namespace lorvo::app
