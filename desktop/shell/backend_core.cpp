// Binds the window to the desktop backend library.

#include "shell/backend.hpp"
#include "shell/shell_app.hpp"
#include "shell/smoke_mode.hpp"

namespace larkvane::shell {
namespace {

class CoreBackend : public Backend {
 public:
  explicit CoreBackend(const BackendConfig& config) : config_(config) {}
  bool dispatch(const std::string&, const std::string&, ChannelSend, Reply) override { return false; }
  void kill_all() override {}

 private:
  BackendConfig config_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const BackendConfig& config) { return std::make_unique<CoreBackend>(config); }

bool run_smoke_mode(const std::string&, const std::string&) { return false; }

}  // namespace larkvane::shell
