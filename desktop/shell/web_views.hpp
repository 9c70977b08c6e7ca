#pragma once
// The program's web views: the main window's view and the windows of their own
// that embedded pages (the guide) open in, all with the same settings and the
// same rule for leaving the program's own pages. Only the main view has the
// bridge to the shell and the backend: the other windows' pages are static and
// may call nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

class WebViews {
 public:
  // With `automation` the main view can be driven by WebKit's WebDriver.
  // `content` carries the bridge, for the main view.
  WebViews(GtkApplication* gtk, WebKitWebContext* context, WebKitUserContentManager* content, bool automation)
      : gtk_(gtk),
        context_(context),
        content_(content),
        page_content_(webkit_user_content_manager_new()),
        automation_(automation) {}

  // Lets WebKit's WebDriver drive the main view when the program was started
  // for it, and no one otherwise.
  void offer_automation();

  // The main window's view, as a floating reference. Made once.
  WebKitWebView* make_main_view();
  WebKitWebView* main_view() const { return main_; }

  // Shows the embedded page ("/guide.html") in a window of its own.
  void open_page_window(const std::string& page);

 private:
  WebKitWebView* make_view(WebKitWebView* related);
  // A window for a view related to `related`; returns the new view.
  WebKitWebView* new_page_window(WebKitWebView* related);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  GtkApplication* gtk_;
  WebKitWebContext* context_;
  WebKitUserContentManager* content_;
  GObjectRef<WebKitUserContentManager> page_content_;  // no bridge
  bool automation_;
  WebKitWebView* main_ = nullptr;
};

}  // namespace larkvane::shell
