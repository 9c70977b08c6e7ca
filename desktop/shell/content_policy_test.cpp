/*
 * Checks the policy text, the nonce replacement and the address rule from opener_rules.hpp, all on
 * plain strings and without a window.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

#include "shell/opener_rules.hpp"

namespace larkvane::shell {
namespace {

TEST(ContentPolicy, HoldsEveryDirective) {
  std::string policy = content_policy();
  // Each directive is sought as a substring, so their order in the policy is left open.
  for (const char* directive :
       {"default-src 'self'", "img-src 'self' asset: http://asset.localhost data: blob:",
        "media-src 'self' asset: http://asset.localhost", "connect-src ipc: http://ipc.localhost",
        "style-src 'self' 'unsafe-inline'", "script-src 'self'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  // A nonce listed by default would switch off 'unsafe-inline' in browsers that know nonces, and
  // with it the page's plain inline styles.
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(content_policy("123").find("style-src 'self' 'unsafe-inline' 'nonce-123'"), std::string::npos);
  std::string local = content_policy("", "http://127.0.0.1:4321");
  // The closing semicolon shows that media-src ends with the origin, while img-src goes on with
  // data: and blob:.
  EXPECT_NE(local.find("media-src 'self' asset: http://127.0.0.1:4321;"), std::string::npos) << local;
  EXPECT_NE(local.find("img-src 'self' asset: http://127.0.0.1:4321 data: blob:;"), std::string::npos) << local;
}

TEST(ContentPolicy, FillsEveryNoncePlaceholder) {
  std::string html = std::string("<style nonce=\"") + STYLE_NONCE_PLACEHOLDER + "\"></style><style nonce=\"" +
                     STYLE_NONCE_PLACEHOLDER + "\"></style>";
  // Two placeholders show that the search continues after the first replacement.
  EXPECT_TRUE(fill_style_nonce(html, "42"));
  EXPECT_EQ(html, "<style nonce=\"42\"></style><style nonce=\"42\"></style>");
  std::string plain = "<p>no style</p>";
  EXPECT_FALSE(fill_style_nonce(plain, "42"));
  EXPECT_NE(random_nonce(), random_nonce());
}

TEST(UrlAllowed, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.org/x", true}, {"HTTP://example.org", true}, {"mailto:a@b.c", true},
               {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"larkvane://localhost/x", false}, {"", false}, {"httpx://a", false}};
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace larkvane::shell
