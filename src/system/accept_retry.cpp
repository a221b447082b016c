/*
 * Paces a listener's retries: failed() lengthens the pause and accepted() ends the streak after a
 * long enough calm, both working on one failure count.
 */
#include "system/accept_retry.h"

#include <algorithm>
#include <cerrno>

#include "utils/logging.h"

namespace lorvo::system {

bool accept_may_recover(int error_value) {
  switch (error_value) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

AcceptRetry::AcceptRetry(std::string target, std::string what, std::chrono::milliseconds first,
                         std::chrono::milliseconds longest)
    : target_(std::move(target)), what_(std::move(what)), first_(first), longest_(longest) {}

std::chrono::milliseconds AcceptRetry::failed(std::string_view error, Clock::time_point now) {
  last_failure_ = now;
  // Only the first failure of a streak logs and resets the pause.
  if (failures_++ == 0) {
    logging::warn(target_, "{} accept failed, retrying: {}", what_, error);
    delay_ = first_;
    return delay_;
  }
  // With the defaults the pauses run 100, 200, 400 and so on up to 3200 ms, then stay there.
  delay_ = std::min(delay_ * 2, longest_);
  return delay_;
}

void AcceptRetry::accepted(Clock::time_point now) {
  // With the default 3200 ms, a success within 6.4 s of the last failure leaves count and pause as
  // they are.
  if (failures_ == 0 || now - last_failure_ < 2 * longest_) return;
  logging::info(target_, "{} accepts connections again after {} failed attempts", what_, failures_);
  failures_ = 0;
}

}  // namespace lorvo::system
