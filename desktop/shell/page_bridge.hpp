#pragma once
// The shell's end of the IPC bridge. Calls from the page arrive on the script
// message handler "larkvane" (as page_messages.hpp describes) and are read once
// into a PageCall for the handler the owner sets; messages to the page are queued from any thread and handed to
// the page on the main loop, in the order they were posted, so that a call's
// channel messages reach it before its answer.

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "shell/page_messages.hpp"

namespace larkvane::shell {

class PageBridge {
 public:
  using CallHandler = std::function<void(PageCall call)>;

  PageBridge() = default;
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the message handler on `content` and hands every call to `handler`.
  void listen(WebKitUserContentManager* content, CallHandler handler);
  // The view that messages go to.
  void deliver_to(WebKitWebView* view);
  // From here on messages are dropped: the window is gone, while the backend's
  // calls in flight may still answer.
  void close();

  // Queues one message (a JSON text); thread-safe.
  void post(std::string message);

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean drain(gpointer self);

  CallHandler handler_;
  std::mutex mutex_;
  WebKitWebView* view_ = nullptr;
  std::deque<std::string> queue_;
  guint drain_source_ = 0;
  bool closed_ = false;
};

}  // namespace larkvane::shell
