/*
 * Derives a repeatable 64-bit seed from a text with OpenSSL's digest.
 */
#include "modules/seed/seed.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace larkvane {

std::uint64_t seed_from(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8)
    throw std::runtime_error("SHA-256 is not available");
  std::uint64_t seed = 0;
  // Starting at byte 7 leaves byte 0 lowest, whatever the machine's byte order.
  for (int i = 7; i >= 0; --i) seed = (seed << 8) | digest[i];
  return seed;
}

}  // namespace larkvane
