/*
 * Carries calls from the page to a handler and messages back to the page. A call is checked and
 * read by posted_call before the handler sees it. In the other direction post fills a queue from
 * any thread, and an idle source on the main loop empties it into the view. The mutex guards the
 * queue, the view, the source id and the closed flag, but not the handler, which listen must set
 * before calls arrive.
 */
#include "shell/page_bridge.hpp"

#include <cstdint>
#include <optional>

#include "shell/bridge_script.hpp"
#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

PageBridge::~PageBridge() { close(); }

void PageBridge::listen(WebKitUserContentManager* content, CallHandler handler) {
  handler_ = std::move(handler);
  // Connected before the registration, so that no message can arrive unheard. The part after "::"
  // must equal the registered name.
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
  // A waiting drain holds a plain pointer to this bridge, so it must not stay behind when the
  // bridge goes.
  if (drain_source_ != 0) g_source_remove(drain_source_);
  drain_source_ = 0;
}

void PageBridge::post(std::string message) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(message));
  // One source serves any number of messages: three posts before the loop is idle give one drain
  // with a batch of three.
  if (drain_source_ == 0) drain_source_ = g_idle_add(drain, this);
}

gboolean PageBridge::drain(gpointer self) {
  auto& bridge = *static_cast<PageBridge*>(self);
  std::deque<std::string> batch;
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(bridge.mutex_);
    // The batch is taken under the lock and sent without it, so posting threads need not wait for
    // WebKit. Clearing the source id in the same step makes the next post schedule a new drain.
    batch.swap(bridge.queue_);
    bridge.drain_source_ = 0;
    view = bridge.view_;
  }
  // Without a view the batch is discarded, not kept for later.
  if (!view) return G_SOURCE_REMOVE;
  for (const std::string& message : batch) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The text travels as an argument named "message", not as part of the script, so it needs no
    // escaping.
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(view, RECEIVE_BODY, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

namespace {

// The length of a JavaScript string, asked of JavaScript itself, so that a
// huge text is measured without being copied out.
std::size_t text_length(JSCValue* text) {
  const GObjectRef<JSCValue> measure(jsc_context_evaluate(jsc_value_get_context(text), "(t) => t.length", -1));
  const GObjectRef<JSCValue> length(jsc_value_function_call(measure.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
  // A failed measurement counts as the largest size, so the caller treats the text as too large.
  return jsc_value_is_number(length.get()) ? std::size_t(jsc_value_to_double(length.get())) : SIZE_MAX;
}

// The posted {"id", "call"} as a call; none without an integer id.
std::optional<PageCall> posted_call(JSCValue* posted) {
  if (!jsc_value_is_object(posted)) return std::nullopt;
  const GObjectRef<JSCValue> id_value(jsc_value_object_get_property(posted, "id"));
  const auto id =
      jsc_value_is_number(id_value.get()) ? page_call_id(jsc_value_to_double(id_value.get())) : std::nullopt;
  // Without an id the call is dropped here. From this point on a bad call still reaches the
  // handler, as Unknown or TooLarge, together with its id.
  if (!id) return std::nullopt;
  const GObjectRef<JSCValue> text(jsc_value_object_get_property(posted, "call"));
  if (!jsc_value_is_string(text.get())) return PageCall{PageCall::Kind::Unknown, *id, {}, Json::object()};
  // Measured before jsc_value_to_string below makes a copy. The length counts UTF-16 units, not
  // bytes.
  if (text_length(text.get()) > MAX_CALL_TEXT) return PageCall{PageCall::Kind::TooLarge, *id, {}, Json::object()};
  const GCharRef utf8(jsc_value_to_string(text.get()));
  return read_page_call(*id, utf8 ? utf8.get() : "");
}

}  // namespace

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& bridge = *static_cast<PageBridge*>(self);
  std::optional<PageCall> call = posted_call(webkit_javascript_result_get_js_value(result));
  if (call && bridge.handler_) bridge.handler_(std::move(*call));
}

}  // namespace larkvane::shell
