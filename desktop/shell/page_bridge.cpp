#include "shell/page_bridge.hpp"

#include "shell/bridge_script.hpp"
#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

PageBridge::~PageBridge() { close(); }

void PageBridge::listen(WebKitUserContentManager* content, CallHandler handler) {
  handler_ = std::move(handler);
  g_signal_connect(content, "script-message-received::larkvane", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "larkvane");
}

void PageBridge::deliver_to(WebKitWebView* view) {
  std::lock_guard lock(mutex_);
  view_ = view;
}

void PageBridge::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  view_ = nullptr;
  queue_.clear();
  if (drain_source_ != 0) g_source_remove(drain_source_);
  drain_source_ = 0;
}

void PageBridge::post(std::string message) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(message));
  if (drain_source_ == 0) drain_source_ = g_idle_add(drain, this);
}

gboolean PageBridge::drain(gpointer self) {
  auto& bridge = *static_cast<PageBridge*>(self);
  std::deque<std::string> batch;
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(bridge.mutex_);
    batch.swap(bridge.queue_);
    bridge.drain_source_ = 0;
    view = bridge.view_;
  }
  if (!view) return G_SOURCE_REMOVE;
  for (const std::string& message : batch) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(view, RECEIVE_BODY, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& bridge = *static_cast<PageBridge*>(self);
  const GCharRef text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
  std::optional<PageCall> call = read_page_call(text ? text.get() : "null");
  if (call && bridge.handler_) bridge.handler_(std::move(*call));
}

}  // namespace larkvane::shell
