/*
 * Runs stream_frames() between two real pipes and checks what comes out, how far the reader runs
 * ahead and how the stream fails. One thread feeds numbered frames and another collects the output
 * while the test thread sits in stream_frames(). The stream leaves the output pipe open, so each
 * test closes its write end before joining the collector, which reads until the end of input.
 */
#include "modules/video_shield/frame_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "modules/errors.hpp"

namespace larkvane::video_shield {
namespace {

constexpr int W = 8, H = 4;
constexpr std::size_t BYTES = W * H * 3;

// Owns both ends of a pipe. Closing an end sets it to -1, so the destructor closes just what a
// test left open; the feeding thread holds a reference, so join it before the Pipe goes away.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Feeds `frames` whole frames (every byte the frame's number) and `tail` more
// bytes into the pipe, then closes it.
std::thread feed(Pipe& in, int frames, std::size_t tail = 0) {
  return std::thread([&in, frames, tail] {
    std::vector<std::uint8_t> frame(BYTES);
    for (int n = 0; n < frames; ++n) {
      std::fill(frame.begin(), frame.end(), std::uint8_t(n));
      if (!write_all(in.write, frame.data(), frame.size())) break;
    }
    if (tail) write_all(in.write, frame.data(), tail);
    in.close_write();
  });
}

std::thread drain(Pipe& out, std::vector<std::uint8_t>& sink) {
  return std::thread([&out, &sink] {
    sink = [&] {
      std::string all = read_all(out.read);
      return std::vector<std::uint8_t>(all.begin(), all.end());
    }();
  });
}

StreamOptions options(int workers, int depth, double max_frames = 1e9) {
  return {W, H, workers, depth, max_frames, "could not encode video"};
}

Frame plus_one(std::int64_t, const Frame& x) {
  Frame y = x;
  for (auto& v : y.data) v = std::uint8_t(v + 1);
  return y;
}

TEST(StreamFrames, WritesEveryFrameInOrderThroughThePool) {
  struct Case {
    int workers, depth, frames;
    std::size_t tail;
  };
  // From one frame in lockstep, through more workers than slots (8 against 3), to no whole frame
  // at all: the 10 tail bytes fall short of 96, so nothing is written.
  const Case cases[] = {{1, 1, 5, 0}, {4, 6, 60, 7}, {8, 3, 40, BYTES - 1}, {3, 8, 0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + ", depth " + std::to_string(c.depth) + ", frames " +
                 std::to_string(c.frames));
    Pipe in, out;
    std::vector<std::uint8_t> sink;
    std::thread producer = feed(in, c.frames, c.tail);
    std::thread consumer = drain(out, sink);

    std::atomic<std::int64_t> seen_written{0};
    std::atomic<std::int64_t> ahead{0};
    auto transform = [&](std::int64_t n, const Frame& x) {
      // Later frames finish first now and then, which the writer must undo.
      std::this_thread::sleep_for(std::chrono::microseconds((n * 7919) % 5 * 200));
      // With depth 6 the reader takes frame n only while fewer than 6 are unwritten, so n is at
      // most 5 past the true count and 6 past seen_written, which trails by one until the callback
      // runs.
      std::int64_t lead = n - seen_written.load();
      std::int64_t prev = ahead.load();
      // Keeps the running maximum across workers: a failed exchange reloads prev, and the loop
      // ends once the recorded lead is as large.
      while (lead > prev && !ahead.compare_exchange_weak(prev, lead)) {
      }
      return plus_one(n, x);
    };
    std::vector<std::int64_t> calls;
    auto caller = std::this_thread::get_id();
    auto written = [&](std::int64_t count) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      calls.push_back(count);
      seen_written = count;
    };
    std::int64_t count = stream_frames(in.read, out.write, options(c.workers, c.depth), transform, written);
    out.close_write();
    producer.join();
    consumer.join();

    EXPECT_EQ(count, c.frames);
    ASSERT_EQ(sink.size(), std::size_t(c.frames) * BYTES);
    // Frame n went in as n and must come out as n + 1, so a swapped pair shows.
    for (int n = 0; n < c.frames; ++n)
      ASSERT_EQ(sink[std::size_t(n) * BYTES], std::uint8_t(n + 1)) << "frame " << n;
    ASSERT_EQ(calls.size(), std::size_t(c.frames));
    for (int n = 0; n < c.frames; ++n) EXPECT_EQ(calls[std::size_t(n)], n + 1);
    // The reader never gets more than `depth` frames ahead of the writer (one
    // more for the moment between a write and its callback).
    EXPECT_LE(ahead.load(), c.depth);
  }
}

TEST(StreamFrames, FailuresEndTheStream) {
  struct Case {
    const char* name;
    int frames;
    double max_frames;
    bool close_output;
    bool throw_in_transform;
    const char* error;
  };
  // Reading the eleventh frame compares 11 with 10.5 and fails; the transform's error starts on a
  // worker and has to reach the calling thread with its text unchanged.
  const Case cases[] = {
      {"closed output", 50, 1e9, true, false, "could not encode video"},
      {"one frame past the limit", 11, 10.5, false, false, "could not process video"},
      {"failing transform", 20, 1e9, false, true, "cloak failed"},
  };
  for (const auto& c : cases) {
    Pipe in, out;
    std::vector<std::uint8_t> sink;
    std::thread producer = feed(in, c.frames);
    std::thread consumer;
    if (c.close_output) {
      out.close_read();
    } else {
      consumer = drain(out, sink);
    }
    auto transform = [&](std::int64_t n, const Frame& x) {
      if (c.throw_in_transform && n == 3) throw ValueError("cloak failed");
      return plus_one(n, x);
    };
    try {
      stream_frames(in.read, out.write, options(4, 6, c.max_frames), transform, [](std::int64_t) {});
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    out.close_write();
    in.close_read();  // unblocks the producer
    producer.join();
    if (consumer.joinable()) consumer.join();
  }
}

// The limit itself is allowed: the tenth frame compares 10 with 10.0, which is not greater.
TEST(StreamFrames, AcceptsTenFramesAtTheLimit) {
  Pipe in, out;
  std::vector<std::uint8_t> sink;
  std::thread producer = feed(in, 10);
  std::thread consumer = drain(out, sink);
  EXPECT_EQ(stream_frames(in.read, out.write, options(2, 4, 10.0), plus_one, [](std::int64_t) {}), 10);
  out.close_write();
  producer.join();
  consumer.join();
}

TEST(StreamFrames, FailingCallbackStopsTheWorkers) {
  Pipe in, out;
  std::vector<std::uint8_t> sink;
  std::thread producer = feed(in, 100);
  std::thread consumer = drain(out, sink);
  auto written = [](std::int64_t count) {
    if (count == 2) throw std::runtime_error("progress failed");
  };
  EXPECT_THROW(stream_frames(in.read, out.write, options(4, 4), plus_one, written), std::runtime_error);
  out.close_write();
  in.close_read();
  producer.join();
  consumer.join();
  // The callback runs after each write and before the next one, so the throw at count 2 leaves
  // exactly 192 bytes in the output.
  EXPECT_EQ(sink.size(), 2 * BYTES);
}

}  // namespace
}  // namespace larkvane::video_shield
