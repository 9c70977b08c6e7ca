// Binds the window to the desktop backend library: the host services the
// commands need (cache folder, asset grants, channels) and the smoke mode.

#include <filesystem>
#include <optional>

#include "core/commands.hpp"
#include "core/placement.hpp"
#include "core/smoke.hpp"
#include "shell/backend.hpp"
#include "shell/shell_app.hpp"
#include "shell/smoke_mode.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

// A channel argument as the page writes it: {"$channel": <number>}.
class PageChannel : public desktop::Channel {
 public:
  PageChannel(long id, ChannelSend send) : id_(id), send_(std::move(send)) {}
  // ChannelSend returns nothing, so each message is reported as sent, whether or not the page took
  // it.
  bool send(const desktop::Json& message) override {
    send_(id_, desktop::compact(message));
    return true;
  }

 private:
  long id_;
  ChannelSend send_;
};

class WindowHost : public desktop::Host {
 public:
  WindowHost(fs::path cache_dir, AssetScope* scope, ChannelSend send)
      : cache_dir_(std::move(cache_dir)), scope_(scope), send_(std::move(send)) {}

  fs::path cache_dir() override { return cache_dir_; }
  void allow_file(const fs::path& file) override {
    // Without a scope the grant is silently dropped.
    if (scope_) scope_->allow_file(file);
  }
  // {"$channel": 7} gives a channel with id 7; a bare 7 or {"$channel": "7"} gives null and sets
  // `reason`. Each channel holds its own copy of the send function, so it does not depend on this
  // host staying alive.
  std::shared_ptr<desktop::Channel> channel(const desktop::Json& value, std::string& reason) override {
    if (value.is_object()) {
      auto it = value.find("$channel");
      if (it != value.end() && it->is_number_integer()) return std::make_shared<PageChannel>(it->get<long>(), send_);
    }
    reason = "invalid type: expected a channel";
    return nullptr;
  }

 private:
  fs::path cache_dir_;
  // Not owned; it must outlive the host when set.
  AssetScope* scope_;
  ChannelSend send_;
};

// Turns the empty path, which stands for an unresolved folder, into an absent value for
// Engine::locate.
std::optional<fs::path> optional_dir(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  return dir;
}

class CoreBackend : public Backend {
 public:
  CoreBackend(const BackendConfig& config, ChannelSend send)
      : host_(config.cache_dir, config.scope, std::move(send)),
        backend_(host_, desktop::Engine::locate(optional_dir(config.resource_dir)),
                 config.resource_dir.empty() ? fs::path("addon") : config.resource_dir / "addon") {
    // Cleaning up in the constructor means it is done before dispatch can start a command.
    desktop::remove_stale_job_folders(config.cache_dir);
    desktop::remove_stale_smoke_folders();
  }

  bool dispatch(const std::string& name, const std::string& args_json, Reply reply) override {
    // Parsing without exceptions marks malformed text as discarded, and the command then sees an
    // empty object. Valid JSON of another type, such as [1], is passed on unchanged.
    desktop::Json args = desktop::Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) args = desktop::Json::object();
    // A success is passed on as JSON text, a failure as the plain error text.
    return backend_.dispatch(name, args, [reply = std::move(reply)](desktop::Answer answer) {
      if (answer.ok)
        reply(true, desktop::compact(answer.value));
      else
        reply(false, answer.error);
    });
  }

  void kill_all() override { backend_.kill_all(); }

 private:
  // Must stay before backend_, which is built with it and must be destroyed first.
  WindowHost host_;
  desktop::Backend backend_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const BackendConfig& config, ChannelSend send) {
  return std::make_unique<CoreBackend>(config, std::move(send));
}

bool run_smoke_mode(const std::string& program, const std::string& result_path) {
  // run_smoke reports success as 0, which becomes true here.
  return desktop::run_smoke(result_path, desktop::Engine::locate(optional_dir(resource_dir(program)))) == 0;
}

}  // namespace larkvane::shell
