/*
 * Checks page_answer directly, without a web view: which status, type, headers and body a path
 * produces. Pages and missing paths must both carry the policy with the asset origin in it, while
 * a plain asset must come without one.
 */
#include "shell/page_scheme.hpp"

#include <gtest/gtest.h>

#include "shell/embedded_assets.hpp"

namespace larkvane::shell {
namespace {

std::string header(const PageAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  // An absent header and an empty one look alike to the callers, which is enough to test that no
  // policy was sent.
  return "";
}

TEST(PageAnswer, EveryPageAndEveryMissingPathCarriesThePolicy) {
  const std::string origin = "http://127.0.0.1:4321";
  const struct {
    std::string path;
    int status;
    std::string type;
  } cases[] = {
      {"/desktop.html", 200, "text/html"},
      {"/desktop", 200, "text/html"},
      {"/no-such-page.html", 404, "text/plain"},
      {"/assets/none.js", 404, "text/plain"},
  };
  // Each path appears in the failure text, as the rows share one set of checks. The policy is
  // searched for two directives rather than compared whole, because an HTML page's policy can hold
  // a random nonce.
  for (const auto& c : cases) {
    const PageAnswer answer = page_answer(c.path, origin);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.type, c.type) << c.path;
    const std::string policy = header(answer, "Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << c.path;
    EXPECT_NE(policy.find("media-src 'self' asset: " + origin), std::string::npos) << c.path;
    EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff") << c.path;
  }
  const PageAnswer missing = page_answer("/no-such-page.html", origin);
  // The body has no terminating NUL, so the string is built from its pointer and its length, here
  // 9 bytes.
  EXPECT_EQ(std::string(static_cast<const char*>(g_bytes_get_data(missing.body.get(), nullptr)),
                        g_bytes_get_size(missing.body.get())),
            "not found");
}

TEST(PageAnswer, SendsOtherFilesAsTheyAre) {
  const auto icon = find_asset("/favicon.svg");
  if (!icon) GTEST_SKIP() << "built without the interface";
  const PageAnswer answer = page_answer("/favicon.svg", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.type, "image/svg+xml");
  EXPECT_EQ(g_bytes_get_size(answer.body.get()), icon->bytes.size());
  EXPECT_EQ(header(answer, "Content-Security-Policy"), "");
}

}  // namespace
}  // namespace larkvane::shell
