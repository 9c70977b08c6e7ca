#pragma once

#include <optional>
#include <string>

namespace larkvane::cli {

struct MediaKind {
  std::string type;  // "image", "audio", "video"
  std::string ext;   // png jpg webp wav flac ogg mp3 mp4 mov mkv
};

// The media type from at most the first 16 bytes; nothing when they match no
// known format. Throws OsError when the file cannot be opened.
std::optional<MediaKind> sniff(const std::string& path);

}  // namespace larkvane::cli
