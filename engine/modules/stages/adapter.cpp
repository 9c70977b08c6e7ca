#include "modules/stages/adapter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "modules/errors.hpp"
#include "modules/stop_signal.hpp"
#include "modules/stages/catalog.hpp"

namespace larkvane::stages {
namespace {

constexpr std::size_t REASON_MAX = 300;  // characters of the failure reason kept

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The first `n` characters of UTF-8 text (bytes that start no character are
// counted with the character they follow).
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// Splits a stream into lines ended by "\n", "\r\n" or a lone "\r". With a
// stop descriptor, waits on both and ends when that one becomes readable.
class LineReader {
 public:
  explicit LineReader(int fd, int stop_fd = -1) : fd_(fd), stop_fd_(stop_fd) {}

  // The next line without its end; `ended` tells whether it had one. False at the end.
  bool next(std::string& line, bool& ended) {
    for (;;) {
      std::size_t at = buffer_.find_first_of("\r\n", scanned_);
      if (at != std::string::npos) {
        std::size_t end_length = 1;
        if (buffer_[at] == '\r') {
          if (at + 1 == buffer_.size() && !eof_) {
            scanned_ = at;
            fill();
            continue;
          }
          if (at + 1 < buffer_.size() && buffer_[at + 1] == '\n') end_length = 2;
        }
        line = buffer_.substr(0, at);
        buffer_.erase(0, at + end_length);
        scanned_ = 0;
        ended = true;
        return true;
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        ended = false;
        return true;
      }
      fill();
    }
  }

 private:
  // Reads more; sets eof_ at the end of the stream or when told to stop.
  void fill() {
    if (stop_fd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR) throw_os_error("poll");
      if (fds[1].revents) {
        eof_ = true;
        return;
      }
    }
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, std::size_t(n));
        return;
      }
      if (n == 0 || errno != EINTR) {
        eof_ = true;
        return;
      }
    }
  }

  int fd_;
  int stop_fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// Copies the adapter's standard error line by line to the engine's, keeping
// the last line that holds more than white space. Runs on its own thread;
// stop() makes it end without waiting for the end of the stream.
class ErrorCopier {
 public:
  explicit ErrorCopier(int fd) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw_os_error("pipe");
    thread_ = std::thread([this, fd] { copy(fd); });
  }
  ~ErrorCopier() {
    stop();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void stop() {
    if (!thread_.joinable()) return;
    char byte = 1;
    while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Read only after join().
  const std::string& last_line() const { return last_; }

 private:
  // A standard error that cannot be written to stops the copy but not the
  // reading: an adapter whose pipe filled up would otherwise stall.
  void copy(int fd) noexcept {
    try {
      LineReader reader(fd, stop_[0]);
      std::string line;
      bool ended = false;
      bool writable = true;
      while (reader.next(line, ended)) {
        std::string kept = trimmed(line);
        if (!kept.empty()) last_ = std::move(kept);
        if (!writable) continue;
        if (ended) line += '\n';
        try {
          writable = write_all(2, line.data(), line.size());
        } catch (const std::system_error&) {
          writable = false;
        }
      }
    } catch (...) {
      // Reading itself failed; the adapter's status still decides the stage.
    }
  }

  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::string last_;
};

std::string percent_text(double f) { return std::to_string(static_cast<long long>(std::nearbyint(f * 100.0))); }

// Python's float() of a text: surrounding white space allowed, the whole rest a number.
std::optional<double> number_from_text(const std::string& text) {
  std::string s = trimmed(text);
  if (s.empty()) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Python allows one underscore between digits.
    if (s[i] == '_' && i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 1])))
      continue;
    if (s[i] == 'x' || s[i] == 'X') return std::nullopt;  // strtod would read hexadecimal
    digits += s[i];
  }
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> progress_fraction(const std::string& line) {
  const auto doc = nlohmann::json::parse(line, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto it = doc.find("progress");
  if (it == doc.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_boolean()) {
    value = it->get<bool>() ? 1.0 : 0.0;
  } else if (it->is_string()) {
    value = number_from_text(it->get<std::string>());
  }
  if (!value || std::isnan(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

std::string epsilon_text(double eps) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, eps);
  std::string text(buf, end);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

void run_adapter(const std::string& m, const std::string& inp, const std::string& out, double eps,
                 const Progress& progress, double lo, double span) {
  const std::string name = name_of(m);
  const std::vector<std::string> argv = {
      venv_python(m).string(), "-I", (research_dir() / m / "adapter.py").string(), "--input", inp, "--output", out,
      "--epsilon", epsilon_text(eps)};
  ChildOptions options;
  options.in = Stdio::Inherit;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  options.cwd = (methods_dir() / m / "src").string();
  options.search_path = false;
  ChildProcess child(argv, options);
  // Declared after the child, so that the copier has ended before the child's
  // pipes are closed. On any failure below the child is killed and reaped and
  // the copier stopped: no adapter outlives a failed stage.
  ErrorCopier copier(child.stderr_fd());
  struct KillOnFailure {
    ChildProcess& child;
    ErrorCopier& copier;
    bool armed = true;
    ~KillOnFailure() {
      if (!armed) return;
      child.kill();
      copier.stop();
    }
  } guard{child, copier};

  const std::string prefix = name + " \u00b7 ";
  progress(lo, prefix + "0%");
  // A stop signal ends the reading like the end of the stream does; the guard
  // then kills the adapter.
  LineReader reader(child.stdout_fd(), stop_fd());
  std::string line;
  bool ended = false;
  while (reader.next(line, ended)) {
    if (const auto f = progress_fraction(line)) progress(lo + span * *f, prefix + percent_text(*f) + "%");
  }
  throw_if_stopped();
  const ExitStatus status = child.wait();
  copier.join();
  guard.armed = false;
  if (status.success()) return;
  std::string reason = copier.last_line();
  if (reason.empty()) reason = "exit code " + std::to_string(status.exited ? status.code : -status.signal);
  throw EngineError(name + " failed: " + first_chars(reason, REASON_MAX));
}

}  // namespace larkvane::stages
