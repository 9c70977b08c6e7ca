#pragma once
// What the backend's commands get of the window: the cache folder, grants on
// the asset scope, and channels whose messages go to the page.

#include <filesystem>
#include <memory>
#include <string>

#include "core/host.hpp"
#include "shell/asset_scope.hpp"
#include "shell/page_bridge.hpp"

namespace larkvane::shell {

class WindowHost : public desktop::Host {
 public:
  WindowHost(std::filesystem::path cache_dir, AssetScope& scope, PageBridge& bridge)
      : cache_dir_(std::move(cache_dir)), scope_(scope), bridge_(bridge) {}

  std::filesystem::path cache_dir() override { return cache_dir_; }
  void allow_file(const std::filesystem::path& file) override { scope_.allow_file(file); }
  // A channel argument as the page writes it: {"$channel": <integer>}.
  std::shared_ptr<desktop::Channel> channel(const desktop::Json& value, std::string& reason) override;

 private:
  std::filesystem::path cache_dir_;
  AssetScope& scope_;
  PageBridge& bridge_;
};

}  // namespace larkvane::shell
