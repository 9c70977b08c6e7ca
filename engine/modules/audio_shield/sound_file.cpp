/*
 * Wraps libsndfile handles so that failures become exceptions and samples move between the
 * library's interleaved order and Signal's layout of one channel after another. A reader checks
 * the RIFF chunks before the library opens the input and the header after it, and read then
 * decodes in chunks. A writer goes the other way: write interleaves a run of frames, and close
 * reports errors that appear only when the file is finished. Both own their handle, and file_ is
 * set to null wherever it is closed early so that the destructor does not close it again.
 */
#include "modules/audio_shield/sound_file.hpp"

#include <algorithm>
#include <vector>

#include "modules/riff_check.hpp"

namespace larkvane::audio_shield {

// The state behind the virtual file callbacks. It is allocated on its own, so the address given to
// libsndfile stays valid for as long as the reader holds it.
struct SoundReader::Memory {
  std::span<const unsigned char> bytes;
  sf_count_t position = 0;
};

namespace {

// Used by SoundReader. Inside SoundWriter's members the same name finds the class's own constant.
constexpr sf_count_t CHUNK = 16384;  // frames per library call

[[noreturn]] void undecodable(const std::string& reason) { throw UndecodableAudio(reason); }

// True for subtypes whose samples each take a fixed number of bytes, which lets the data size give
// the frame count. Block-coded subtypes in WAV, such as ADPCM or GSM 6.10, return false and take
// the gathering path in read.
bool uncompressed_wave(const SoundInfo& info) {
  if (info.major() != SF_FORMAT_WAV && info.major() != SF_FORMAT_WAVEX) return false;
  switch (info.subtype()) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

}  // namespace

SoundReader::SoundReader(const std::string& path) {
  if (!riff_chunks_fit(path)) undecodable("malformed WAV chunks");
  SF_INFO info{};
  // libsndfile takes the name "-" for standard input; the file of that name
  // is "./-".
  file_ = sf_open(path == "-" ? "./-" : path.c_str(), SFM_READ, &info);
  // A failed open leaves no handle to ask, so the null argument fetches the library's error for
  // the last open.
  if (file_ == nullptr) undecodable(sf_strerror(nullptr));
  info_ = {info.format, info.channels, info.samplerate, std::int64_t(info.frames)};
  check_header();
}

SoundReader::SoundReader(std::span<const unsigned char> bytes) : memory_(std::make_unique<Memory>(Memory{bytes, 0})) {
  if (!riff_chunks_fit(bytes)) undecodable("malformed WAV chunks");
  // The lambdas capture nothing, as they must convert to plain function pointers. The reader's own
  // state reaches them through the user pointer, so one static table serves all readers.
  static SF_VIRTUAL_IO io = {
      [](void* user) -> sf_count_t { return sf_count_t(static_cast<Memory*>(user)->bytes.size()); },
      [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* m = static_cast<Memory*>(user);
        const sf_count_t size = sf_count_t(m->bytes.size());
        sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? size : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        // The first test keeps base + offset from overflowing. A position past the end is
        // accepted: seeking to 20 in 10 bytes succeeds, and the next read returns 0.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        m->position = base + offset;
        return m->position;
      },
      [](void* out, sf_count_t count, void* user) -> sf_count_t {
        auto* m = static_cast<Memory*>(user);
        const sf_count_t size = sf_count_t(m->bytes.size());
        if (count <= 0 || m->position >= size) return 0;
        // Near the end the count is cut: asking for 4 bytes at position 8 of 10 gives 2.
        const sf_count_t n = std::min(count, size - m->position);
        std::copy_n(m->bytes.data() + m->position, n, static_cast<unsigned char*>(out));
        m->position += n;
        return n;
      },
      [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      [](void* user) -> sf_count_t { return static_cast<Memory*>(user)->position; },
  };
  SF_INFO info{};
  file_ = sf_open_virtual(&io, SFM_READ, &info, memory_.get());
  if (file_ == nullptr) undecodable(sf_strerror(nullptr));
  info_ = {info.format, info.channels, info.samplerate, std::int64_t(info.frames)};
  check_header();
}

SoundReader::~SoundReader() {
  if (file_) sf_close(file_);
}

void SoundReader::check_header() {
  if (info_.channels < 1 || info_.sample_rate < 1 || info_.frames < 0) {
    // The handle is closed here because this runs inside the constructors, and an object whose
    // constructor throws never has its destructor run.
    sf_close(file_);
    file_ = nullptr;
    undecodable("the header states no channel, rate or length");
  }
}

// Both branches share pump, which pulls interleaved chunks from the library, and differ in where
// the samples go. The result may have fewer frames than the header states, so callers that need an
// exact length must check x.frames.
Signal SoundReader::read(std::size_t limit) {
  const int channels = info_.channels;
  const std::size_t stride = std::size_t(channels);
  std::vector<float> chunk(std::size_t(CHUNK) * stride);
  // Reads up to `room` frames and hands each chunk to `take(chunk, frames, offset)`.
  const auto pump = [&](std::size_t room, auto&& take) {
    std::size_t total = 0;
    while (total < room) {
      // A limit of 20001 frames becomes calls for 16384 and 3617, so nothing beyond the limit is
      // requested.
      const sf_count_t want = sf_count_t(std::min<std::size_t>(std::size_t(CHUNK), room - total));
      const sf_count_t got = sf_readf_float(file_, chunk.data(), want);
      if (got <= 0) break;
      take(std::size_t(got), total);
      total += std::size_t(got);
      if (got < want) break;
    }
    // A short read alone counts as the end of the data. With a library error set, the frames
    // decoded so far are discarded and the read fails.
    if (sf_error(file_) != SF_ERR_NO_ERROR) undecodable(sf_strerror(file_));
    return total;
  };

  // Uncompressed WAVE states its frame count through the size of its data,
  // which libsndfile never lets exceed the file: that signal is decoded
  // straight into place. Other headers state a count that the file need not
  // back (a few bytes of FLAC, or of ADPCM with a large block, may claim
  // minutes), so those samples are gathered as they arrive.
  if (uncompressed_wave(info_)) {
    // check_header has ruled out a negative frame count, so the conversion to unsigned cannot
    // wrap.
    const std::size_t expected = std::min<std::size_t>(std::size_t(info_.frames), limit);
    Signal x(channels, expected, info_.sample_rate);
    const std::size_t total = pump(expected, [&](std::size_t frames, std::size_t offset) {
      for (int c = 0; c < channels; ++c) {
        float* dst = x.channel(c) + offset;
        for (std::size_t i = 0; i < frames; ++i) dst[i] = chunk[i * stride + std::size_t(c)];
      }
    });
    // Closes the gaps left by missing frames. With 5 frames expected and 3 decoded, channel 1
    // moves from index 5 to index 3. Channels move in ascending order and towards the front, so
    // overlapping copies stay correct, and x.frames changes only once the rows have moved.
    if (total < expected) {
      for (int c = 1; c < channels; ++c) std::copy_n(x.channel(c), total, x.data.data() + std::size_t(c) * total);
      x.data.resize(stride * total);
      x.data.shrink_to_fit();
      x.frames = total;
    }
    return x;
  }

  // Caps what a header can make the reader allocate up front at 64 MiB per channel; longer signals
  // grow as their samples arrive.
  constexpr std::size_t FIRST_RESERVE = std::size_t(1) << 24;  // frames per channel
  const std::size_t stated = info_.exact_length() ? std::size_t(info_.frames) : limit;
  std::vector<std::vector<float>> parts(stride);
  for (auto& p : parts) p.reserve(std::min({stated, limit, FIRST_RESERVE}));
  // The room is the caller's limit, not the stated count, which here only sizes the reservation.
  const std::size_t total = pump(limit, [&](std::size_t frames, std::size_t offset) {
    for (std::size_t c = 0; c < stride; ++c) {
      auto& p = parts[c];
      p.resize(offset + frames);
      for (std::size_t i = 0; i < frames; ++i) p[offset + i] = chunk[i * stride + c];
    }
  });
  Signal x(channels, total, info_.sample_rate);
  for (int c = 0; c < channels; ++c) {
    std::copy(parts[std::size_t(c)].begin(), parts[std::size_t(c)].end(), x.channel(c));
    // Swapping with an empty vector frees the channel's buffer at once, so memory use falls as the
    // channels are copied.
    std::vector<float>().swap(parts[std::size_t(c)]);
  }
  return x;
}

SoundWriter::SoundWriter(const std::string& path, int channels, int sample_rate, int format)
    : channels_(channels), interleaved_(CHUNK * std::size_t(channels)) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = format;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) throw SoundFileError(sf_strerror(nullptr));
}

SoundWriter::~SoundWriter() {
  if (file_) sf_close(file_);
}

// The buffer was sized for CHUNK frames of channels_ channels, so channels must have exactly that
// many entries.
void SoundWriter::write(std::span<const float* const> channels, std::size_t first, std::size_t count) {
  const std::size_t stride = channels.size();
  for (std::size_t c = 0; c < stride; ++c) {
    const float* src = channels[c] + first;
    for (std::size_t i = 0; i < count; ++i) interleaved_[i * stride + c] = src[i];
  }
  if (sf_writef_float(file_, interleaved_.data(), sf_count_t(count)) != sf_count_t(count)) fail_write();
}

void SoundWriter::write_interleaved(std::span<const double> samples) {
  // Integer division drops an incomplete last frame: 7 stereo samples are written as 3 frames.
  const sf_count_t frames = sf_count_t(samples.size() / std::size_t(channels_));
  if (sf_writef_double(file_, samples.data(), frames) != frames) fail_write();
}

void SoundWriter::fail_write() {
  // An encoder that refuses its samples (FLAC given NaN) leaves no library error.
  const std::string text = sf_error(file_) != SF_ERR_NO_ERROR ? sf_strerror(file_) : "could not encode audio";
  // Closing frees the handle, so the error text had to be copied before this call.
  sf_close(file_);
  file_ = nullptr;
  throw SoundFileError(text);
}

// Call this last to learn whether the file was completed; the destructor also closes the file but
// drops the status.
void SoundWriter::close() {
  const int status = sf_close(file_);
  file_ = nullptr;
  if (status != 0) throw SoundFileError(sf_error_number(status));
}

void write_sound(const std::string& path, const Signal& y, int format) {
  SoundWriter writer(path, y.channels, y.sample_rate, format);
  std::vector<const float*> channels;
  for (int c = 0; c < y.channels; ++c) channels.push_back(y.channel(c));
  // 40000 frames go out as 16384, 16384 and 7232. A signal without frames skips the loop, and the
  // file is still opened and closed.
  for (std::size_t first = 0; first < y.frames; first += SoundWriter::CHUNK)
    writer.write(channels, first, std::min(SoundWriter::CHUNK, y.frames - first));
  writer.close();
}

int write_sound_or_pcm24(const std::string& path, const Signal& y, int format) {
  try {
    write_sound(path, y, format);
    return format;
  } catch (const SoundFileError&) {
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) throw;
  }
  // Only the major format survives the mask; the subtype and any byte-order flag are dropped.
  const int fallback = (format & SF_FORMAT_TYPEMASK) | SF_FORMAT_PCM_24;
  write_sound(path, y, fallback);
  return fallback;
}

bool has_major_format(int major) {
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The field works both ways: it passes the index in and comes back holding the format code.
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
        (info.format & SF_FORMAT_TYPEMASK) == major)
      return true;
  }
  return false;
}

}  // namespace larkvane::audio_shield
