#pragma once
// The pure parts of answering an asset-protocol request: the file path named by
// the URL, and the byte range a Range header asks for.

#include <cstdint>
#include <optional>
#include <string>

namespace larkvane::shell {

// The absolute path of "asset://localhost/<percent-encoded path>" (also the
// "http://asset.localhost/..." form). Nothing for another host, a relative
// path, a malformed escape or an encoded NUL.
std::optional<std::string> asset_path_from_uri(const std::string& uri);

// Percent-decodes a URI path; nothing on a malformed escape or a NUL.
std::optional<std::string> percent_decode(const std::string& text);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;  // for Partial
};

// Interprets a Range header ("bytes=0-", "bytes=100-199", "bytes=-500") for a
// file of `size` bytes. An absent, malformed or multi-range header is answered
// with the whole file; a range starting past the end is unsatisfiable (416).
RangeAnswer parse_range(const std::string& header, std::uint64_t size);

// The answer to a request with that Range header, as both forms of the asset
// protocol send it: the status, the Content-Range header (empty for the whole
// file) and the bytes [offset, offset + length) of the body.
struct RangeReply {
  int status = 200;  // 200, 206 or 416
  const char* reason = "OK";
  std::string content_range;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

RangeReply range_reply(const std::string& header, std::uint64_t size);

}  // namespace larkvane::shell
