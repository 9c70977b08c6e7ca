/*
 * Checks the reader and writer on real files in temporary directories, made by write_fixture or by
 * the writer under test. The reader tests compare path and memory input, then cover the frame
 * limit, a header that overstates its length and unreadable data. The formats are chosen so that
 * both the direct and the gathering branch of SoundReader::read run. The writer tests cover the
 * error text and the retry in 24-bit PCM.
 */
#include "modules/audio_shield/sound_file.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "modules/audio_shield/test_fixtures.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::audio_shield {
namespace {

namespace fs = std::filesystem;
using testing::write_fixture;

// Binary mode keeps the bytes as they are on platforms that translate line ends in text files.
std::vector<unsigned char> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SoundReader, MemoryAndPathReadTheSame) {
  const struct {
    const char* name;
    int format;
  } cases[] = {{"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"24-bit FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
               {"Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
               {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const auto& c : cases) {
    TempDir dir;
    // The name has no extension, so the format has to be recognised from the contents, just as for
    // the bytes in memory.
    const fs::path path = dir.path() / "in";
    write_fixture(path, c.format, 2, 22050, 5000);
    SoundReader from_path(path.string());
    // The bytes need a named variable: the reader keeps a view of them, and a temporary would be
    // gone before read.
    const auto bytes = bytes_of(path);
    SoundReader from_memory(bytes);
    EXPECT_EQ(from_memory.info().format, c.format) << c.name;
    EXPECT_EQ(from_memory.info().channels, 2) << c.name;
    const Signal a = from_path.read(100000), b = from_memory.read(100000);
    // Without a lower bound, two empty signals would pass the comparison below. 4000 of the 5000
    // frames suffice here, as the lossy formats need not return the exact length.
    EXPECT_GE(a.frames, 4000u) << c.name;
    EXPECT_EQ(a.data, b.data) << c.name;
  }
}

TEST(SoundReader, StopsAtTheLimit) {
  // WAV is decoded straight into place and MP3 is gathered, so the limit is tested in both
  // branches.
  for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}) {
    TempDir dir;
    const fs::path path = dir.path() / "in";
    write_fixture(path, format, 1, 16000, 40000);
    SoundReader reader(path.string());
    // 20001 is more than one chunk of 16384 frames and ends inside the second, so a limit applied
    // only per whole chunk would show.
    EXPECT_EQ(reader.read(20001).frames, 20001u) << std::hex << format;
  }
}

// A FLAC file whose stream information claims more frames than it holds: the
// channels are packed down to what was decoded, each still its own.
TEST(SoundReader, HeaderClaimingTooMuchIsPackedDown) {
  TempDir dir;
  const fs::path path = dir.path() / "in.flac";
  write_fixture(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 44100, 3000);
  const Signal whole = SoundReader(path.string()).read(100000);
  {
    // The stream lives in its own block so that the patched bytes are flushed and the file closed
    // before the reader opens it.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8 + 14);  // low bytes of the 36-bit sample count in the stream information
    // Writes 5000, which is 0x1388, with the high byte first: 00, 00, 13, 88. The top 4 bits of
    // the 36-bit count lie in the byte before and stay as they are.
    for (int i = 0; i < 4; ++i) file.put(char((5000u >> (24 - 8 * i)) & 0xFF));
  }
  SoundReader reader(path.string());
  ASSERT_EQ(reader.info().frames, 5000);
  const Signal x = reader.read(100000);
  // FLAC goes through the gathering branch, so the length is what was decoded, 3000, although the
  // header now says 5000.
  ASSERT_EQ(x.frames, 3000u);
  EXPECT_EQ(x.data, whole.data);
}

// One user message, whatever the reason that the failure keeps beside it.
TEST(SoundReader, UnreadableInputIsOneValueError) {
  TempDir dir;
  const std::vector<unsigned char> junk = {'f', 'L', 'a', 'C', 0, 0, 0, 34, 1, 2, 3};
  const std::vector<unsigned char> overlong = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E',
                                               'L', 'I', 'S', 'T', 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4};
  for (const auto& bytes : {std::vector<unsigned char>{}, junk, overlong}) {
    try {
      SoundReader reader(bytes);
      ADD_FAILURE() << bytes.size() << " bytes opened";
    } catch (const UndecodableAudio& e) {
      EXPECT_STREQ(e.what(), "could not decode audio");
      // This input is turned away by the chunk check before libsndfile opens it, so its reason is
      // a fixed text. The other reasons may be the library's wording, and the test asks only that
      // they are not empty.
      if (bytes == overlong) {
        EXPECT_EQ(e.reason(), "malformed WAV chunks");
      }
      EXPECT_FALSE(e.reason().empty()) << bytes.size() << " bytes";
    }
  }
  // The path constructor reports a file that does not exist as the same kind of error as one that
  // cannot be decoded.
  EXPECT_THROW(SoundReader((dir.path() / "missing").string()), ValueError);
}

TEST(WriteSound, FailureKeepsOnlyTheLibraryText) {
  TempDir dir;
  // The parent folder is never created, so opening fails. Its unusual name makes it easy to see
  // whether the path has leaked into the message.
  const fs::path path = dir.path() / "no such folder" / "out.wav";
  const Signal y(1, 100, 8000);
  try {
    write_sound(path.string(), y, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ADD_FAILURE() << "written";
  } catch (const SoundFileError& e) {
    EXPECT_EQ(std::string(e.what()).find("no such folder"), std::string::npos) << e.what();
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  // MP3 has no 24-bit PCM subtype. Here the folder exists, so the failure comes from the format
  // pair alone.
  EXPECT_THROW(write_sound((dir.path() / "x.mp3").string(), y, SF_FORMAT_MPEG | SF_FORMAT_PCM_24), SoundFileError);

  // The FLAC encoder refuses NaN without a library error to report.
  Signal bad(1, 5000, 8000);
  // All 5000 frames fit in one chunk, so the first write call already fails and fail_write
  // supplies its own text.
  std::fill(bad.data.begin(), bad.data.end(), std::numeric_limits<float>::quiet_NaN());
  try {
    write_sound((dir.path() / "nan.flac").string(), bad, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ADD_FAILURE() << "NaN written as FLAC";
  } catch (const SoundFileError& e) {
    EXPECT_STREQ(e.what(), "could not encode audio");
  }
}

// libsndfile writes GSM 6.10 in WAV for one channel only, so a stereo signal in
// that subtype takes the 24-bit retry; FLAC holds at most 8 channels, so nine
// fail in both attempts.
TEST(WriteSound, RetriesInTwentyFourBitPcm) {
  TempDir dir;
  const Signal y(2, 1000, 8000);
  const fs::path wav = dir.path() / "out.wav";
  EXPECT_EQ(write_sound_or_pcm24(wav.string(), y, SF_FORMAT_WAV | SF_FORMAT_GSM610), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // Reopening the file shows that the retry really replaced the first attempt, beyond what the
  // return value claims.
  EXPECT_EQ(SoundReader(wav.string()).info().format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // When the first attempt succeeds, the requested format is returned and no retry takes place.
  EXPECT_EQ(write_sound_or_pcm24(wav.string(), y, SF_FORMAT_WAV | SF_FORMAT_PCM_16), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const Signal nine(9, 1000, 8000);
  EXPECT_THROW(write_sound_or_pcm24((dir.path() / "out.flac").string(), nine, SF_FORMAT_FLAC | SF_FORMAT_PCM_16), SoundFileError);
}

}  // namespace
}  // namespace larkvane::audio_shield
