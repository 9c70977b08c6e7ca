#pragma once
// How the engine runs ffmpeg and ffprobe: file arguments that name only the
// file, pinned input options for the user's file, the runner for short
// children whose output is read whole, the installed encoder list and the MP4
// encoder options.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {

// A path as the ffmpeg argument that names that file and nothing else.
// ffmpeg reads an argument as an option when it starts with "-", as a
// protocol when it holds ":", and its image writer takes "%" for a frame
// number pattern; an absolute path behind the "file:" prefix is only ever the
// file (the image writer's update mode takes the name as it stands).
std::string ffmpeg_path(const std::filesystem::path& path);

// The ten options that open the user's file: local files only, the demuxer
// forced from the sniffed extension ("matroska" for "mkv", else "mov"), frames
// capped at CAP_PIXELS, decoders limited to DECODERS, then "-i" and the path
// as ffmpeg_path() gives it. They go after the program's global options.
std::vector<std::string> input_options(const std::string& src, const std::string& ext);

// Runs argv (program name first, found on PATH) with standard input from the
// null device and standard error inherited, and returns its whole standard
// output. A non-zero exit status or a signal: ValueError("could not process
// video"); a program that cannot be started: the OsError unchanged.
std::string run(const std::vector<std::string>& argv);

// Encoder names listed by `ffmpeg -hide_banner -encoders`, read once per
// process (empty when ffmpeg cannot be started). Never throws.
const std::set<std::string>& encoders();

// Encoder options for MP4 output of a w × h video at fps: H.264 at 0.2 bits per
// displayed pixel per frame, kept between 2 and 40 Mbit/s. Throws
// ValueError(MP4_MISSING) when ffmpeg offers no H.264 encoder.
std::vector<std::string> mp4_encoder(int w, int h, Rational fps);

// The bitrate rule alone, in bits per second.
long long mp4_bitrate(int w, int h, Rational fps);

// Exact rational arithmetic of the probe and the bitrate rule.
__int128 gcd128(__int128 a, __int128 b);
// num ÷ den (den > 0), rounded once to the nearest double.
double ratio_to_double(__int128 num, __int128 den);

}  // namespace larkvane::video_shield
