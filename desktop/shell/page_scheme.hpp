#pragma once
// The program's own origin, larkvane://localhost: the embedded pages and their
// files, every HTML page, and the answer to a path it does not have, with its
// content security policy.

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/gobject_ref.hpp"
#include "shell/uri_scheme.hpp"

namespace larkvane::shell {

inline constexpr const char* APP_SCHEME = "larkvane";
inline constexpr const char* APP_ORIGIN = "larkvane://localhost";

// Whether the address is one of the program's own pages.
bool own_page(const char* uri);

struct PageAnswer {
  int status = 200;
  const char* reason = "OK";
  std::string type;
  HeaderList headers;
  GBytesRef body;
};

// The answer to a request for `path` on the program's origin. `asset_origin`:
// the loopback asset server's origin, which the pages' policy lets them load
// media from; empty when the server did not start.
PageAnswer page_answer(const std::string& path, const std::string& asset_origin);

class PageScheme {
 public:
  // `asset_origin` as page_answer takes it.
  explicit PageScheme(std::string asset_origin) : asset_origin_(std::move(asset_origin)) {}

  // Serves the scheme in `context`.
  void serve_on(WebKitWebContext* context);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  std::string asset_origin_;
};

}  // namespace larkvane::shell
