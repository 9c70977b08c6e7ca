#include "shell/page_scheme.hpp"

#include <string_view>

#include "shell/content_policy.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/uri_scheme.hpp"

namespace larkvane::shell {

bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri), origin(APP_ORIGIN);
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

void PageScheme::serve_on(WebKitWebContext* context) { serve_scheme(context, APP_SCHEME, serve, this); }

void PageScheme::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto& scheme = *static_cast<const PageScheme*>(self);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const std::string path = requested && *requested ? requested : "/";
  const auto found = find_asset(path);
  if (!found) return fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
  const std::string type = content_type_for(found->path);
  HeaderList headers;
  GBytesRef bytes;
  if (type.rfind("text/html", 0) == 0) {
    std::string html(found->bytes);
    const std::string nonce = random_nonce();
    const bool styled = fill_style_nonce(html, nonce);
    headers.emplace_back("Content-Security-Policy", content_policy(styled ? nonce : "", scheme.asset_origin_));
    bytes.reset(g_bytes_new(html.data(), html.size()));
  } else {
    bytes.reset(g_bytes_new_static(found->bytes.data(), found->bytes.size()));
  }
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Vite marks the bundle's script and stylesheet crossorigin; without this the
  // stylesheet arrives with no rules.
  headers.emplace_back("Access-Control-Allow-Origin", APP_ORIGIN);
  const GObjectRef<GInputStream> body(g_memory_input_stream_new_from_bytes(bytes.get()));
  answer_request(request, body.get(), g_bytes_get_size(bytes.get()), type, 200, "OK", headers);
}

}  // namespace larkvane::shell
