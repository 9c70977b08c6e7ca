/*
 * Builds the WebKit views and keeps them on the program's own pages. Main view and page windows
 * alike come from make_view, which connects the policy handler and the "create" handler. A request
 * for a new window passes on_decide_policy first and, for an own page, reaches on_create, which
 * builds a window around a related view. The main view has to be made before open_page_window or
 * an automation session needs it.
 */
#include "shell/web_views.hpp"

#include "core/version.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/opener_rules.hpp"
#include "shell/page_scheme.hpp"
#include "shell/shell_app.hpp"

namespace larkvane::shell {
namespace {

// A null address or one that url_allowed refuses ends here, and a launch that fails is not
// reported.
void open_externally(const char* uri) {
  if (!uri || !url_allowed(uri)) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// The views stay on the program's own pages. A link to anywhere else that asks
// for a new window, or is clicked with Control or Shift, goes to the system's
// program when it is a web, mail or phone address; any other way of leaving is
// dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is not a navigation decision, so the cast below would not hold for it;
  // FALSE leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (user_link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
    // For a new-window request, FALSE lets WebKit go on to the "create" signal, which on_create
    // answers.
    if (own_page(uri)) return FALSE;
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (own_page(uri) || (uri && g_str_has_prefix(uri, "about:"))) return FALSE;
  // A plain click on an outside link is handed over too; a script's redirect is only ignored.
  if (user_link) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The window of a view made in on_create stays hidden until WebKit reports that the view is ready
// to be shown.
gboolean on_page_ready(WebKitWebView*, gpointer window) {
  gtk_widget_show_all(GTK_WIDGET(window));
  return FALSE;
}

}  // namespace

void WebViews::offer_automation() {
  webkit_web_context_set_automation_allowed(context_, automation_);
  // `this` goes to the handler unowned, so the object must outlive the context's signals.
  if (automation_) g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

void WebViews::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, APP_NAME);
  webkit_application_info_set_version(info, desktop::VERSION_MAJOR, desktop::VERSION_MINOR, desktop::VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// A session drives the main view; it never opens a window of its own.
WebKitWebView* WebViews::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // WebKit accepts only a view built as controlled by automation, which make_view arranges for the
  // main view when automation_ is set.
  return static_cast<WebViews*>(self)->main_;
}

WebKitWebView* WebViews::make_main_view() {
  main_ = make_view(nullptr);
  return main_;
}

WebKitWebView* WebViews::make_view(WebKitWebView* related) {
  const GObjectRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // A related view shares the web context of `related`, so none is passed, and WebKit demands such
  // a view as the answer to "create". It gets page_content_, which keeps the bridge out of it.
  GObject* object =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(),
                                      "user-content-manager", page_content_.get(), nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings.get(),
                                      "user-content-manager", content_, "is-controlled-by-automation", automation_,
                                      nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  return view;
}

WebKitWebView* WebViews::new_page_window(WebKitWebView* related) {
  WebKitWebView* view = make_view(related);
  GtkWidget* window = gtk_application_window_new(gtk_);
  gtk_window_set_title(GTK_WINDOW(window), APP_NAME);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_page_ready), window);
  return view;
}

GtkWidget* WebViews::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!own_page(uri)) {
    open_externally(uri);
    // Null tells WebKit that no view was made.
    return nullptr;
  }
  return GTK_WIDGET(static_cast<WebViews*>(self)->new_page_window(view));
}

void WebViews::open_page_window(const std::string& page) {
  WebKitWebView* view = new_page_window(main_);
  webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + page).c_str());
  // This load does not come through "create", so the window is shown at once without waiting for
  // "ready-to-show".
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

}  // namespace larkvane::shell
