#pragma once
// What the window needs of the desktop backend: the command table, the asset
// grants it makes, and the kill switch for the end of the event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/asset_scope.hpp"

namespace larkvane::shell {

// Sends one channel message (a JSON text) to the page, in call order.
using ChannelSend = std::function<void(long channel, const std::string& json)>;
// Answers a call: ok with a JSON text, or an error text.
using Reply = std::function<void(bool ok, const std::string& payload)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // Handles one of the backend's commands; false when the name is not one of
  // them (the shell then declines it). `args_json` is the call's argument
  // object, channel arguments written as {"$channel": id}.
  virtual bool dispatch(const std::string& name, const std::string& args_json, Reply reply) = 0;
  // Kills every running job and the add-on installer.
  virtual void kill_all() = 0;
};

struct BackendConfig {
  std::filesystem::path cache_dir;     // the app cache folder
  std::filesystem::path resource_dir;  // empty when it cannot be resolved
  AssetScope* scope = nullptr;         // grants made by the commands
};

// Channel messages of every call go out through `send`.
std::unique_ptr<Backend> make_backend(const BackendConfig& config, ChannelSend send);

}  // namespace larkvane::shell
