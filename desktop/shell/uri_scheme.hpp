#pragma once
// The program's own URI schemes: how the web view learns of them and how their
// requests are answered.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larkvane::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Serves `scheme` in `context` through `serve`, as a secure scheme (its pages
// are secure contexts, with crypto.randomUUID and the like) that allows CORS.
void serve_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve, gpointer data);

// Fails the request with a GIO error code and text; the page sees a load error.
void fail_request(WebKitURISchemeRequest* request, int code, const char* text);

// Answers with `length` bytes read from `body` (the caller keeps its reference).
// The header list replaces the response's own fields, so Content-Type is sent
// among them.
void answer_request(WebKitURISchemeRequest* request, GInputStream* body, std::uint64_t length,
                    const std::string& type, int status, const char* reason, const HeaderList& headers);

}  // namespace larkvane::shell
