#pragma once
// Audio files through libsndfile: the header, the samples as 32-bit floats
// (integer PCM scaled so that full scale maps to [−1, 1), float data as stored)
// and the writing of a signal in a given major format and subtype.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "modules/array.hpp"
#include "modules/errors.hpp"

namespace larkvane::audio_shield {

// A failure that libsndfile reports; the text is the library's own.
class SoundFileError : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "LibsndfileError"; }
};

struct SoundInfo {
  int format = 0;  // SF_FORMAT_* major format | subtype
  int channels = 0;
  int sample_rate = 0;
  std::int64_t frames = 0;  // as the header states; only an estimate for MP3

  int major() const { return format & SF_FORMAT_TYPEMASK; }
  int subtype() const { return format & SF_FORMAT_SUBMASK; }
  // Whether `frames` is the true length: MPEG streams state an estimate at
  // most, and a stream whose end cannot be found (a cut OGG file) states the
  // largest count.
  bool exact_length() const { return major() != SF_FORMAT_MPEG && frames != SF_COUNT_MAX; }
};

// A file that cannot be read as audio. Its text is the user message "could
// not decode audio"; reason() is what went wrong (the library's own text, or
// "malformed WAV chunks").
class UndecodableAudio : public ValueError {
 public:
  explicit UndecodableAudio(std::string reason) : ValueError("could not decode audio"), reason_(std::move(reason)) {}
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// An open file to read. Every failure, of the header or of the samples, is an
// UndecodableAudio.
class SoundReader {
 public:
  explicit SoundReader(const std::string& path);
  // The file's bytes in memory, which must outlive the reader.
  explicit SoundReader(std::span<const unsigned char> bytes);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SoundInfo& info() const { return info_; }

  // Decodes at most `limit` frames from the start, channels × frames, so that a
  // file longer than the caller accepts is never held in memory whole.
  Signal read(std::size_t limit);

 private:
  struct Memory;
  void check_header();

  std::unique_ptr<Memory> memory_;
  SNDFILE* file_ = nullptr;
  SoundInfo info_;
};

// A file being written, a run of frames at a time. Every failure throws
// SoundFileError with the library's text and closes the file.
class SoundWriter {
 public:
  // Frames handed to the library per call.
  static constexpr std::size_t CHUNK = 16384;

  SoundWriter(const std::string& path, int channels, int sample_rate, int format);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  // Appends frames first … first + count − 1, at most CHUNK of them, of the
  // channels that start at channels[0], channels[1], …
  void write(std::span<const float* const> channels, std::size_t first, std::size_t count);
  // Appends whole frames of interleaved samples in double precision, which
  // the library converts to the file's subtype itself.
  void write_interleaved(std::span<const double> samples);
  void close();

 private:
  [[noreturn]] void fail_write();

  SNDFILE* file_ = nullptr;
  int channels_;
  std::vector<float> interleaved_;
};

// Writes y (channels × frames at y.sample_rate) to path as `format`, CHUNK
// frames at a time; throws SoundFileError with the library's text when the
// file cannot be opened or written.
void write_sound(const std::string& path, const Signal& y, int format);

// write_sound, and when that fails for a subtype other than 24-bit PCM, once
// more in 24-bit PCM in the same major format (replacing the first attempt).
// Returns the format written; the second failure, or the first in 24-bit PCM,
// propagates.
int write_sound_or_pcm24(const std::string& path, const Signal& y, int format);

// Whether this libsndfile offers the major format (SF_FORMAT_MPEG, …).
bool has_major_format(int major);

}  // namespace larkvane::audio_shield
