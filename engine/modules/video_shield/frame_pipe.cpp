#include "modules/video_shield/frame_pipe.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/parallel.hpp"
#include "modules/stop_signal.hpp"

namespace larkvane::video_shield {
namespace {

// A larger pipe lets ffmpeg and the engine work on whole frames instead of
// meeting every 64 KiB; the system may refuse, which only costs speed.
constexpr int PIPE_BYTES = 1 << 20;

// Reads whole frames from the decoder, and wakes up when the stream is stopped
// or the engine is told to stop.
class FrameReader {
 public:
  FrameReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // false at the end of the input or when woken; Stopped on a stop signal.
  bool read(std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        throw_os_error("poll");
      }
      throw_if_stopped();
      if (fds[1].revents) return false;
      if (!fds[0].revents) continue;
      ssize_t n = ::read(fd_, data + got, size - got);
      if (n > 0) {
        got += std::size_t(n);
      } else if (n == 0) {
        return false;
      } else if (errno != EINTR && errno != EAGAIN) {
        throw_os_error("read");
      }
    }
    return true;
  }

 private:
  int fd_, wake_fd_;
};

class Stream {
 public:
  Stream(const StreamOptions& options, const FrameTransform& transform) : options_(options), transform_(transform) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error("pipe");
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }

  ~Stream() {
    stop();
    for (auto& t : threads_) t.join();
    ::close(wake_read_);
    ::close(wake_write_);
  }

  std::int64_t run(int in_fd, int out_fd, const FrameWritten& written) {
    threads_.emplace_back([this, in_fd] { guard([&] { read_all(in_fd); }); });
    for (int i = 0; i < std::max(1, options_.workers); ++i) threads_.emplace_back([this] { guard([&] { work(); }); });

    for (;;) {
      Frame y;
      {
        std::unique_lock hold(lock_);
        frame_done_.wait(hold, [&] {
          return failure_ || done_.count(written_) || (input_ended_ && written_ == read_);
        });
        if (failure_) std::rethrow_exception(failure_);
        auto it = done_.find(written_);
        if (it == done_.end()) return written_;
        y = std::move(it->second);
        done_.erase(it);
      }
      if (!write_all(out_fd, y.data.data(), y.size())) throw ValueError(options_.write_error);
      std::int64_t count;
      {
        std::lock_guard hold(lock_);
        count = ++written_;
      }
      slot_free_.notify_one();
      written(count);
    }
  }

 private:
  template <class F>
  void guard(F&& body) {
    try {
      body();
    } catch (...) {
      {
        std::lock_guard hold(lock_);
        if (!failure_) failure_ = std::current_exception();
      }
      stop();
    }
  }

  void stop() {
    {
      std::lock_guard hold(lock_);
      if (stopped_) return;
      stopped_ = true;
    }
    char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    work_ready_.notify_all();
    frame_done_.notify_all();
    slot_free_.notify_all();
  }

  void read_all(int in_fd) {
    FrameReader reader(in_fd, wake_read_);
    const std::size_t bytes = std::size_t(options_.width) * std::size_t(options_.height) * 3;
    for (;;) {
      {
        std::unique_lock hold(lock_);
        slot_free_.wait(hold, [&] { return stopped_ || read_ - written_ < options_.depth; });
        if (stopped_) return;
      }
      Frame x(options_.height, options_.width, 3);
      bool whole = reader.read(x.data.data(), bytes);
      std::lock_guard hold(lock_);
      if (!whole) {
        input_ended_ = true;
        work_ready_.notify_all();
        frame_done_.notify_all();
        return;
      }
      if (double(read_ + 1) > options_.max_frames) throw ValueError("could not process video");
      todo_.emplace_back(read_++, std::move(x));
      work_ready_.notify_one();
    }
  }

  void work() {
    for (;;) {
      std::pair<std::int64_t, Frame> item;
      {
        std::unique_lock hold(lock_);
        work_ready_.wait(hold, [&] { return stopped_ || !todo_.empty() || input_ended_; });
        if (stopped_ || todo_.empty()) return;
        item = std::move(todo_.front());
        todo_.pop_front();
      }
      Frame y = transform_(item.first, item.second);
      std::lock_guard hold(lock_);
      done_.emplace(item.first, std::move(y));
      frame_done_.notify_one();
    }
  }

  const StreamOptions& options_;
  const FrameTransform& transform_;
  int wake_read_ = -1, wake_write_ = -1;
  std::vector<std::thread> threads_;

  std::mutex lock_;
  std::condition_variable work_ready_, frame_done_, slot_free_;
  std::deque<std::pair<std::int64_t, Frame>> todo_;
  std::map<std::int64_t, Frame> done_;
  std::int64_t read_ = 0;     // frames read so far
  std::int64_t written_ = 0;  // frames written so far
  bool input_ended_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace

int stream_workers(int width, int height) {
  // A worker holds its 8-bit frames and a few single-precision copies while
  // it cloaks, about 44 bytes a pixel; keep them together under 2 GB. Eight
  // workers outrun the FFV1 encoder at 1080p, and more would only take cores
  // from it.
  constexpr int MOST_WORKERS = 8;
  const double per_worker = double(width) * double(height) * 44.0;
  const int by_memory = int(std::max(1.0, 2e9 / per_worker));
  const int cores = usable_cpus();
  return std::clamp(std::min(cores, MOST_WORKERS), 1, by_memory);
}

std::int64_t stream_frames(int in_fd, int out_fd, const StreamOptions& options, const FrameTransform& transform,
                           const FrameWritten& written) {
  std::signal(SIGPIPE, SIG_IGN);
  // Every frame allocates and frees buffers of the same few sizes; keeping
  // freed memory in the process spares a page fault for every page of every
  // frame. The peak stays that of the frames in flight.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ::fcntl(in_fd, F_SETPIPE_SZ, PIPE_BYTES);
  ::fcntl(out_fd, F_SETPIPE_SZ, PIPE_BYTES);
  Stream stream(options, transform);
  return stream.run(in_fd, out_fd, written);
}

}  // namespace larkvane::video_shield
