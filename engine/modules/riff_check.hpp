#pragma once
// A guard run before libsndfile opens a WAV: libsndfile can spend minutes in its
// header parser on a few hundred bytes whose chunk sizes point gigabytes past
// the end of the file. A RIFF WAVE file whose chunks before "data" do not fit
// in the file is refused before it reaches the library.

#include <cstddef>
#include <span>
#include <string>

namespace larkvane {

// False only for a RIFF WAVE file with a chunk (before "data") that claims more
// bytes than the file holds; true for every other file, WAV or not.
bool riff_chunks_fit(std::span<const unsigned char> bytes);
// The same for a file on disk; true when the file cannot be read (the caller's
// own open then reports it).
bool riff_chunks_fit(const std::string& path);

}  // namespace larkvane
