// GTK for tests: one thread per test process initialises GTK and runs the
// default GLib main loop for the whole run, and is the "main thread" the
// clipboard code is given (through MainThreadExecutor). Tests never call GTK
// from their own thread; they post work here and wait for it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/clipboard.h"

namespace lorvo::testing {

class GtkThread : public platform::MainThreadExecutor {
 public:
  // The process's GTK thread, started on first use and left running until
  // the process exits.
  static std::shared_ptr<GtkThread> shared() {
    static std::shared_ptr<GtkThread> thread = [] {
      auto t = std::shared_ptr<GtkThread>(new GtkThread());
      t->start();
      return t;
    }();
    return thread;
  }

  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Runs `task` on the GTK thread and waits for it.
  template <class T>
  T run(std::function<T()> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, task = std::move(task)] { promise->set_value(task()); });
    return future.get();
  }

 private:
  GtkThread() = default;

  void start() {
    std::promise<void> ready;
    auto started = ready.get_future();
    std::thread([this, &ready] {
      // The default main context belongs to this thread from here on.
      g_main_context_acquire(g_main_context_default());
      gtk_init(nullptr, nullptr);
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      ready.set_value();
      g_main_loop_run(loop);
    }).detach();
    started.wait();
  }
};

}  // namespace lorvo::testing
