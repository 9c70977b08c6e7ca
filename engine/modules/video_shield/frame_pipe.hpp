#pragma once
// The frame stream between the decoder and the encoder: whole rgb24 frames are
// read from one pipe, transformed on a pool of workers and written to the
// other pipe in decoding order. At most `depth` frames are in the engine at
// once, read, in work or waiting to be written, so memory does not grow with
// the video's length.

#include <cstdint>
#include <functional>
#include <string>

#include "modules/video_shield/frame.hpp"

namespace larkvane::video_shield {

struct StreamOptions {
  int width = 0;
  int height = 0;
  int workers = 1;
  int depth = 4;
  double max_frames = 0.0;   // reading one frame more fails with "could not process video"
  std::string write_error;   // the text of a failed write to the output pipe
};

// y for the frame with 0-based number n; runs on the worker threads.
using FrameTransform = std::function<Frame(std::int64_t n, const Frame& x)>;
// Called on the calling thread after each write with the number of frames written.
using FrameWritten = std::function<void(std::int64_t frames)>;

// Streams until the input ends (a trailing partial frame is dropped) and
// returns the number of frames written. Throws ValueError(write_error) when the
// output pipe is closed, ValueError("could not process video") past
// max_frames, Stopped on a stop signal, and whatever a transform or the
// callback throws; every thread has ended when it returns or throws. The
// output pipe is left open. The broken-pipe signal is ignored from the first
// call on, so that a closed output shows as a failed write instead of ending
// the engine.
std::int64_t stream_frames(int in_fd, int out_fd, const StreamOptions& options, const FrameTransform& transform,
                           const FrameWritten& written);

// The worker count for frames of this size on this computer.
int stream_workers(int width, int height);

}  // namespace larkvane::video_shield
