/*
 * Connects the program's own URI schemes to WebKit: serve_scheme sets a scheme's traits and
 * installs its callback, and the other two functions finish a request, with a GIO error or with a
 * streamed body.
 */
#include "shell/uri_scheme.hpp"

#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

void serve_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve, gpointer data) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  // No destroy notify is given, so `data` stays the caller's and must live as long as requests can
  // arrive.
  webkit_web_context_register_uri_scheme(context, scheme, serve, data, nullptr);
}

void fail_request(WebKitURISchemeRequest* request, int code, const char* text) {
  const GErrorRef error(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_request(WebKitURISchemeRequest* request, GInputStream* body, std::uint64_t length,
                    const std::string& type, int status, const char* reason, const HeaderList& headers) {
  // WebKit takes a signed length in which -1 means unknown, so `length` must fit in gint64.
  const GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, gint64(length)));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), guint(status), reason);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(fields, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name.c_str(), value.c_str());
  // The response takes over `fields`, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), fields);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace larkvane::shell
