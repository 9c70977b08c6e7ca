#pragma once
// What the backend needs of the application shell around the web view. The
// shell implements it; tests fake it.

#include <filesystem>
#include <memory>
#include <string>

#include "core/json_text.hpp"

namespace larkvane::desktop {

// A per-call message channel made by the interface (the `onEvent` argument).
// One call sends its messages from one thread, in order, and all of them before
// it answers; the shell must deliver them in that order and before the answer.
class Channel {
 public:
  virtual ~Channel() = default;
  // False when the message could not be sent; the backend ignores that.
  virtual bool send(const Json& message) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The application's per-user cache folder. Throws Failure with the path
  // resolver's own text when it cannot be resolved.
  virtual std::filesystem::path cache_dir() = 0;
  // Allows that single file on the asset protocol. Throws Failure with the
  // scope's own text when it cannot.
  virtual void allow_file(const std::filesystem::path& file) = 0;
  // The channel that a call's channel argument names; nullptr, with `reason`
  // set, when the value is not a channel.
  virtual std::shared_ptr<Channel> channel(const Json& value, std::string& reason) = 0;
};

}  // namespace larkvane::desktop
