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

// What a request to the loopback server names after this run's token: a local
// file ("/<token>/<percent-encoded absolute path>", a plain "/<token>/home/..."
// too) or one of the interface's own media files ("/<token>/embedded/guide/...",
// which the web view's media player cannot read from the program's scheme).
struct LoopbackTarget {
  enum class Kind { File, Embedded };
  Kind kind = Kind::File;
  std::string path;  // absolute; for Embedded the asset table's path
};

// Nothing for a path without the token, a malformed escape or an encoded NUL.
std::optional<LoopbackTarget> loopback_target(const std::string& raw_path, const std::string& token);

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
// file of `size` bytes. An absent, malformed, overflowing or multi-range header
// is declined: the whole file is answered, and the header must not reach
// anything else that would apply it. A range starting past the end is
// unsatisfiable (416).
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
