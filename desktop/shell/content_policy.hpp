#pragma once
// The content security policy sent with every embedded page.

#include <cstdint>
#include <string>

namespace larkvane::shell {

// Placeholder that a page's inline style block carries as its nonce attribute
// value; replaced by a fresh random number on every load.
inline constexpr const char* STYLE_NONCE_PLACEHOLDER = "__LARKVANE_STYLE_NONCE__";

// The policy for a page; with a nonce, 'nonce-<n>' joins style-src.
// `asset_origin` is the asset protocol's localhost form (the loopback server).
std::string content_policy(const std::string& style_nonce = "", const std::string& asset_origin = "");

// Replaces every placeholder in `html` by `nonce`; returns whether there was one.
bool fill_style_nonce(std::string& html, const std::string& nonce);

// A fresh random 64-bit number in decimal.
std::string random_nonce();

}  // namespace larkvane::shell
