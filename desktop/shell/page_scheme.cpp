/*
 * Serves the embedded files on the program's own scheme. A request reaches PageScheme::serve,
 * which passes its path to page_answer and streams the finished PageAnswer back; page_answer
 * itself needs no WebKit request, so it can be called alone. HTML gets a new style nonce and a
 * matching policy each time, while other files go out unchanged.
 */
#include "shell/page_scheme.hpp"

#include <string_view>

#include "shell/content_policy.hpp"
#include "shell/embedded_assets.hpp"

namespace larkvane::shell {

bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri), origin(APP_ORIGIN);
  // The slash after the origin is required, so a longer host name that merely begins with the
  // origin does not match; the size test comes first to keep that index inside the text.
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

// WebKit is handed this object's address for its callbacks, so the object must stay in place for
// as long as requests can arrive.
void PageScheme::serve_on(WebKitWebContext* context) { serve_scheme(context, APP_SCHEME, serve, this); }

PageAnswer page_answer(const std::string& path, const std::string& asset_origin) {
  PageAnswer answer;
  const auto found = find_asset(path);
  if (!found) {
    // An answer, not a load error, so that even this carries the policy.
    static constexpr char text[] = "not found";
    answer = {404, "Not Found", "text/plain", {{"Content-Security-Policy", content_policy("", asset_origin)}},
              GBytesRef(g_bytes_new_static(text, sizeof text - 1))};
  } else {
    // The type follows the asset found, not the path asked for: the two can differ, as when
    // "/desktop" yields an HTML page.
    answer.type = content_type_for(found->path);
    if (answer.type.rfind("text/html", 0) == 0) {
      std::string html(found->bytes);
      const std::string nonce = random_nonce();
      const bool styled = fill_style_nonce(html, nonce);
      // The policy names the nonce only when the page received it, so header and markup agree.
      answer.headers.emplace_back("Content-Security-Policy", content_policy(styled ? nonce : "", asset_origin));
      // html is local, so its bytes are copied here; the static form below copies nothing.
      answer.body.reset(g_bytes_new(html.data(), html.size()));
    } else {
      answer.body.reset(g_bytes_new_static(found->bytes.data(), found->bytes.size()));
    }
  }
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Vite marks the bundle's script and stylesheet crossorigin; without this the
  // stylesheet arrives with no rules.
  answer.headers.emplace_back("Access-Control-Allow-Origin", APP_ORIGIN);
  return answer;
}

void PageScheme::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto& scheme = *static_cast<const PageScheme*>(self);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const PageAnswer answer = page_answer(requested && *requested ? requested : "/", scheme.asset_origin_);
  const GObjectRef<GInputStream> body(g_memory_input_stream_new_from_bytes(answer.body.get()));
  answer_request(request, body.get(), g_bytes_get_size(answer.body.get()), answer.type, answer.status, answer.reason,
                 answer.headers);
}

}  // namespace larkvane::shell
