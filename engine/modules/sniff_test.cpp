/*
 * Writes short byte strings to disk and checks the media type that sniff() reads from them. Going
 * through real files covers both the reading and the matching. The rows pair accepted signatures
 * with near misses, such as cut, unlisted or wrongly cased ones, so that a looser match would
 * show.
 */
#include "modules/sniff.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "modules/errors.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane {
namespace {

using namespace std::string_literals;

// The brand lands at bytes 8 to 11, where sniff_head() looks for it. The literal is split because
// \x18 would otherwise take the "f" of "ftyp" as another hex digit, and the s suffix keeps the
// leading zero bytes.
std::string box(const std::string& brand) { return "\0\0\0\x18" "ftyp"s + brand + std::string(8, '\0'); }

TEST(Sniff, TypeFromTheFirstBytes) {
  // The last Matroska rows fix the order of the checks: "ftyp" at bytes 4 to 7 decides before the
  // Matroska signature is tried. The cut ftyp row has 11 bytes, one short of a whole brand.
  const struct {
    const char* name;
    std::string bytes;
    const char* type;  // nullptr: not recognised
    const char* ext;
  } cases[] = {
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image", "png"},
      {"png signature cut short", "\x89PNG\r\n\x1a"s, nullptr, nullptr},
      {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, "image", "jpg"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image", "webp"},
      {"webp cut after WE", "RIFF\0\0\0\0WE"s, nullptr, nullptr},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s, "audio", "wav"},
      {"avi", "RIFF\x24\0\0\0AVI LIST"s, nullptr, nullptr},
      {"flac", "fLaC\0\0\0\x22"s, "audio", "flac"},
      {"ogg", "OggS\0\x02"s, "audio", "ogg"},
      {"mp3 with ID3", "ID3\x04\0\0"s, "audio", "mp3"},
      {"mp3 frame sync, two bytes", "\xff\xfb"s, "audio", "mp3"},
      {"aac frame sync", "\xff\xf1\x50\x80"s, "audio", "mp3"},
      {"one byte ff", "\xff"s, nullptr, nullptr},
      {"ff without sync", "\xff\xc0\x00"s, nullptr, nullptr},
      {"empty", ""s, nullptr, nullptr},
      {"isom", box("isom"), "video", "mp4"},
      {"M4V with its blank", box("M4V "), "video", "mp4"},
      {"quicktime", box("qt  "), "video", "mov"},
      {"3gp5", box("3gp5"), "video", "mp4"},
      {"dash", box("dash"), "video", "mp4"},
      {"brand case matters", box("ISOM"), nullptr, nullptr},
      {"heic", box("heic"), nullptr, nullptr},
      {"m4a audio", box("M4A "), nullptr, nullptr},
      {"ftyp box cut before its brand", "\0\0\0\x18" "ftypiso"s, nullptr, nullptr},
      {"matroska", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81"s, "video", "mkv"},
      {"matroska bytes with an unlisted ftyp brand", "\x1a\x45\xdf\xa3" "ftypheic"s, nullptr, nullptr},
      {"matroska bytes with a listed ftyp brand", "\x1a\x45\xdf\xa3" "ftypisom"s, "video", "mp4"},
      {"text", "hello world, this is text"s, nullptr, nullptr},
  };
  TempDir dir("lv-sniff-test-");
  for (const auto& c : cases) {
    // The name says png whatever the content: only the bytes count.
    const std::string path = (dir.path() / "photo.png").string();
    // Opening truncates the previous row's file, and the unnamed stream closes at the end of the
    // statement, before sniff() reads.
    std::ofstream(path, std::ios::binary).write(c.bytes.data(), std::streamsize(c.bytes.size()));
    const std::optional<MediaKind> kind = sniff(path);
    if (!c.type) {
      // The message dereferences kind, but gtest evaluates it only on failure, when kind holds a
      // value.
      EXPECT_FALSE(kind.has_value()) << c.name << " sniffed as " << kind->type << "/" << kind->ext;
      continue;
    }
    if (!kind) {
      // Recording the failure and moving on avoids dereferencing an empty kind and still runs the
      // remaining rows.
      ADD_FAILURE() << c.name << " not recognised";
      continue;
    }
    EXPECT_EQ(kind->type, c.type) << c.name;
    EXPECT_EQ(kind->ext, c.ext) << c.name;
  }
}

TEST(Sniff, ReadsOnlyTheFirstSixteenBytes) {
  TempDir dir("lv-sniff-test-");
  const std::string path = (dir.path() / "long").string();
  // "ftyp" with a listed brand only after byte 16 is still nothing.
  std::ofstream(path, std::ios::binary) << std::string(16, 'a') << box("isom");
  EXPECT_FALSE(sniff(path).has_value());
}

TEST(Sniff, UnopenableFileIsAnOsError) {
  TempDir dir("lv-sniff-test-");
  // The folder exists but the file does not, so open() fails and the error must reach the caller
  // instead of an empty result.
  EXPECT_THROW(sniff((dir.path() / "missing").string()), OsError);
}

}  // namespace
}  // namespace larkvane
