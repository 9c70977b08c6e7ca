#include "modules/stop_signal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "modules/errors.hpp"

namespace larkvane {
namespace {

std::atomic<int> received{0};
int wake_read = -1, wake_write = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  received.store(signal);
  const char byte = 1;
  // The pipe is non-blocking: once it holds a byte, stop_fd() stays readable.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  if (wake_read >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_os_error("pipe");
  wake_read = fds[0];
  wake_write = fds[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Reset on delivery, so that a second signal takes its default action; reads
  // and writes restart, since every wait that matters polls stop_fd().
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int stop_signal() noexcept { return received.load(); }

int stop_fd() noexcept { return wake_read; }

void throw_if_stopped() {
  if (const int signal = received.load()) throw Stopped{signal};
}

Interrupt stop_interrupt() { return {wake_read, throw_if_stopped}; }

void end_by_stop_signal() {
  const int signal = received.load();
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace larkvane
