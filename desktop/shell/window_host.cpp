/*
 * Turns a command's channel argument into an object that posts to the page: {"$channel": 7} gives
 * a PageChannel that marks each message with 7. The channel only refers to the bridge, which must
 * outlive it.
 */
#include "shell/window_host.hpp"

namespace larkvane::shell {
namespace {

class PageChannel : public desktop::Channel {
 public:
  PageChannel(long id, PageBridge& bridge) : id_(id), bridge_(bridge) {}
  bool send(const desktop::Json& message) override {
    bridge_.post(channel_message(id_, message));
    return true;
  }

 private:
  long id_;
  PageBridge& bridge_;
};

}  // namespace

std::shared_ptr<desktop::Channel> WindowHost::channel(const desktop::Json& value, std::string& reason) {
  if (value.is_object()) {
    const auto it = value.find("$channel");
    if (it != value.end() && it->is_number_integer()) return std::make_shared<PageChannel>(it->get<long>(), bridge_);
  }
  reason = "invalid type: expected a channel";
  return nullptr;
}

}  // namespace larkvane::shell
