#pragma once
// The video module's fixed caps and user texts.

#include <array>
#include <cstdint>
#include <string_view>

namespace larkvane::video_shield {

// Largest displayed width × height (3840 × 2160); also the decoders' per-frame
// pixel limit on every call that opens the user's file.
inline constexpr std::int64_t CAP_PIXELS = 8294400;
// Largest displayed longer side.
inline constexpr int CAP_SIDE = 4096;
// Largest frame rate, frames per second.
inline constexpr int CAP_FPS = 120;
// Longest duration in seconds (24 hours); the job pipeline never reads more.
inline constexpr int CAP_SECONDS = 86400;
// Frames the job pipeline samples for its quality metrics.
inline constexpr int SAMPLES = 30;

// codec_name values (as ffprobe reports them) a video stream may have.
inline constexpr std::array<std::string_view, 11> VIDEO_CODECS = {
    "av1", "dvvideo", "h263", "mjpeg", "mpeg2video", "h264", "hevc", "vp8", "vp9", "prores", "mpeg4",
};

// color_transfer values that mark a video as HDR (HLG and PQ).
inline constexpr std::array<std::string_view, 2> HDR_TRC = {"arib-std-b67", "smpte2084"};

// The decoder whitelist of every call that opens the user's file: the video
// codecs, the AV1 software decoder and the audio decoders a soundtrack may
// need, sorted and joined with commas.
inline constexpr std::string_view DECODERS =
    "aac,ac3,alac,amrnb,amrwb,av1,dvvideo,eac3,flac,h263,h264,hevc,libdav1d,mjpeg,mp3,mp3float,mpeg2video,"
    "mpeg4,opus,pcm_f32le,pcm_s16be,pcm_s16le,pcm_s24be,pcm_s24le,pcm_s32le,pcm_u8,prores,vorbis,vp8,vp9";
static_assert(DECODERS.size() == 200);

inline constexpr char MP4_WARNING[] = "MP4 (H.264) compression weakens the cloak — prefer Lossless (MKV).";
inline constexpr char METRICS_WARNING[] = "Metrics are measured before MP4 compression.";
inline constexpr char HDR_WARNING[] = "HDR video was converted to standard range; colours may look different.";
inline constexpr char MP4_MISSING[] = "MP4 isn't available on this computer. Choose Lossless (MKV).";
inline constexpr char REGIONS_WARNING[] =
    "Text removal: the marked areas were rebuilt; quality metrics cover the rest of the frame.";

}  // namespace larkvane::video_shield
