/*
 * Passes builders to build_on_context_thread and checks both forms of its result: a returned
 * context comes back as a value, while an exception thrown by the builder comes back as an error
 * and does not reach the caller.
 */
#include "app/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

using lorvo::app::build_on_context_thread;
using lorvo::app::ContextThreadFailure;

TEST(ContextThread, builds_on_a_named_thread_with_an_8_mib_stack) {
  size_t stack_size = 0;
  std::string name;
  auto context = build_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    // A frame far beyond a small default stack, as the generated context needs.
    volatile char frame[6 << 20];
    frame[0] = 1;
    // Writing the first and last of the 6291456 bytes through volatile makes the frame real; on a
    // stack smaller than 6 MiB this would crash.
    frame[sizeof frame - 1] = frame[0];
    return std::make_unique<lorvo::framework::AppContext>();
  });
  ASSERT_TRUE(context);
  EXPECT_EQ((*context)->identifier, "com.lorvo.desktop");
  EXPECT_EQ(stack_size, 8388608u);
  EXPECT_EQ(name, "create-context");
}

TEST(ContextThread, a_builder_that_throws_is_a_panicked_thread) {
  auto with_text = build_on_context_thread([]() -> std::unique_ptr<lorvo::framework::AppContext> {
    throw std::runtime_error("bad window table");
  });
  ASSERT_FALSE(with_text);
  EXPECT_EQ(with_text.error().kind, ContextThreadFailure::Kind::kPanicked);
  EXPECT_EQ(with_text.error().message, "bad window table");

  // A thrown int carries no text, so the message is absent, which is distinct from an empty one.
  auto without_text =
      build_on_context_thread([]() -> std::unique_ptr<lorvo::framework::AppContext> { throw 1; });
  ASSERT_FALSE(without_text);
  EXPECT_EQ(without_text.error().message, std::nullopt);
}
