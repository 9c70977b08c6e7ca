#pragma once
// The asset protocol: the local files of the asset scope, for the page to show.
// It has two forms: the web view's asset: scheme, and its localhost form, a
// loopback HTTP server on a random port. WebKit's media player cannot read
// custom schemes, so <video> and <audio> (and, for one mechanism, every asset
// URL the page makes) use the server. Its requests must carry this run's random
// token as their first path component and name the server's own address. Both
// forms answer Range requests, so that media can seek.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/asset_scope.hpp"
#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

inline constexpr const char* ASSET_SCHEME = "asset";

class AssetServer {
 public:
  explicit AssetServer(const AssetScope& scope) : scope_(scope) {}

  // Listens on a random loopback port; false, with a line on standard error,
  // when it cannot. The page then has the asset: scheme only.
  bool start();
  // "http://127.0.0.1:<port>", and that followed by "/<token>/"; empty until
  // the server listens.
  const std::string& origin() const { return origin_; }
  const std::string& base() const { return base_; }

  // Serves the asset: scheme in `context`.
  void serve_scheme_on(WebKitWebContext* context);

 private:
  static void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void serve_loopback(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);

  const AssetScope& scope_;
  GObjectRef<SoupServer> server_;
  std::string token_;
  std::string origin_;
  std::string base_;
};

}  // namespace larkvane::shell
