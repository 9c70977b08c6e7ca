// The desktop program: `larkvane` opens the window; `larkvane --smoke <result.json>`
// runs the engine's self-test without any window.

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/embedded_assets.hpp"
#include "shell/shell_app.hpp"
#include "shell/smoke_mode.hpp"

namespace {

struct ContextBuild {
  bool ok = false;
  std::string error;
};

// The application context is fixed at build time; building it means checking
// the embedded page table, done on a thread of its own with a large stack.
void* build_context(void* out) {
  auto* result = static_cast<ContextBuild*>(out);
  if (!larkvane::shell::find_asset("/desktop.html")) {
    result->error = "the embedded interface has no desktop.html";
    return nullptr;
  }
  result->ok = true;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  ContextBuild context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, build_context, &context); rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  if (args.size() >= 2 && args[1] == "--smoke") {
    if (args.size() == 2) {
      std::fputs("usage: larkvane --smoke <result.json>\n", stderr);
      return 2;
    }
    return larkvane::shell::run_smoke_mode(args[0], args[2]) ? 0 : 1;
  }

  if (!context.ok) {
    std::fprintf(stderr, "%s\nthe generated application context failed during its creation\n", context.error.c_str());
    return 101;
  }

  larkvane::shell::ShellOptions options;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") options.automation = true;
  return larkvane::shell::run_window(args[0], options);
}
