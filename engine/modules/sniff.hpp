#pragma once
// The media type of a file, from its first bytes and never from its name: the
// one sniffer of the engine, for the job runner, the probe mode, the self-test
// and the image decoders.

#include <optional>
#include <string>
#include <string_view>

namespace larkvane {

struct MediaKind {
  std::string type;  // "image", "audio", "video"
  std::string ext;   // png jpg webp wav flac ogg mp3 mp4 mov mkv
};

// How many of the first bytes decide.
inline constexpr std::size_t SNIFF_BYTES = 16;

// The media type named by the first SNIFF_BYTES of `head` (any bytes beyond
// are not looked at); nothing when they match no known format.
std::optional<MediaKind> sniff_head(std::string_view head);

// sniff_head() of the file's first bytes. Throws OsError when the file cannot
// be opened.
std::optional<MediaKind> sniff(const std::string& path);

}  // namespace larkvane
