/*
 * Builds the policy text for a page and writes a nonce into the page's style blocks. Both
 * functions need the same nonce for one load, because the browser compares the attribute with the
 * policy.
 */
#include "shell/content_policy.hpp"

#include <random>

namespace larkvane::shell {

std::string content_policy(const std::string& style_nonce, const std::string& asset_origin) {
  std::string style = "style-src 'self' 'unsafe-inline'";
  // Browsers that know nonces ignore 'unsafe-inline' once a nonce is listed, so inline styles
  // without it no longer apply.
  if (!style_nonce.empty()) style += " 'nonce-" + style_nonce + "'";
  std::string local = asset_origin.empty() ? "http://asset.localhost" : asset_origin;
  return "default-src 'self'; "
         "img-src 'self' asset: " + local + " data: blob:; "
         "media-src 'self' asset: " + local + "; "
         "connect-src ipc: http://ipc.localhost; " +
         style + "; script-src 'self'";
}

bool fill_style_nonce(std::string& html, const std::string& nonce) {
  const std::string placeholder = STYLE_NONCE_PLACEHOLDER;
  bool found = false;
  for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
    html.replace(at, placeholder.size(), nonce);
    // The search goes on behind the inserted text, so a nonce containing the placeholder could not
    // loop without end.
    at += nonce.size();
    found = true;
  }
  return found;
}

std::string random_nonce() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t(device()) << 32) | device();
  return std::to_string(value);
}

}  // namespace larkvane::shell
