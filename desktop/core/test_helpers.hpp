#pragma once
// Fixtures shared by the backend's tests: temporary folders, fake programs
// written as small sh scripts, a fake shell host and a blocking call helper.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/failure.hpp"

namespace larkvane::desktop::fixtures {

namespace fs = std::filesystem;

class TempFolder {
 public:
  explicit TempFolder(const char* under = nullptr) {
    std::string pattern = (fs::path(under ? under : "/tmp") / "lv-desktop-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program made of an sh script.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// An engine in <folder>/engine whose program is the script. Before the body
// runs it records its arguments, working folder, environment and process id
// next to itself and sets $out to the value after --out.
inline Engine fake_engine(const fs::path& folder, const std::string& body) {
  const fs::path dir = folder / "engine";
  write_script(dir / "larkvane-engine",
               "here=\"$(dirname \"$0\")\"\n"
               "printf '%s\\n' \"$@\" > \"$here/args\"\n"
               "pwd > \"$here/cwd\"\n"
               "env > \"$here/env\"\n"
               "echo $$ > \"$here/pid\"\n"
               "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --out ] && out=\"$a\"; prev=\"$a\"; done\n" +
                   body);
  return Engine::locate(folder);
}

// Whether a process still runs (a zombie that nobody reaps counts as gone).
inline bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

inline pid_t pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

class RecordingChannel : public Channel {
 public:
  bool send(const Json& message) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(compact(message));
    return true;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The shell as the tests fake it: a cache folder, a set of granted files and
// channels named by any text.
class FakeHost : public Host {
 public:
  explicit FakeHost(fs::path cache) : cache_(std::move(cache)) {}

  fs::path cache_dir() override {
    if (cache_failure) throw Failure(*cache_failure);
    return cache_;
  }
  void allow_file(const fs::path& file) override {
    std::lock_guard lock(mutex_);
    if (scope_failure) throw Failure(*scope_failure);
    allowed_.insert(file.string());
  }
  std::shared_ptr<Channel> channel(const Json& value, std::string& reason) override {
    if (!value.is_string()) {
      reason = "expected a channel";
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto& channel = channels_[value.get<std::string>()];
    if (!channel) channel = std::make_shared<RecordingChannel>();
    return channel;
  }

  std::set<std::string> allowed() {
    std::lock_guard lock(mutex_);
    return allowed_;
  }
  std::vector<std::string> messages(const std::string& channel) {
    std::shared_ptr<RecordingChannel> found;
    {
      std::lock_guard lock(mutex_);
      found = channels_[channel];
    }
    return found ? found->texts() : std::vector<std::string>{};
  }

  std::optional<std::string> cache_failure;
  std::optional<std::string> scope_failure;

 private:
  fs::path cache_;
  std::mutex mutex_;
  std::set<std::string> allowed_;
  std::map<std::string, std::shared_ptr<RecordingChannel>> channels_;
};

// A call in flight; get() waits for its answer (at most 20 s).
class PendingCall {
 public:
  PendingCall(Backend& backend, std::string_view name, const Json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answer_ = promise->get_future();
    handled_ = backend.dispatch(name, args, [promise](Answer answer) { promise->set_value(std::move(answer)); });
  }
  bool handled() const { return handled_; }
  bool ready() const { return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Answer get() {
    if (answer_.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return Answer{false, nullptr, "<no answer within 20 s>"};
    return answer_.get();
  }

 private:
  bool handled_ = false;
  std::future<Answer> answer_;
};

inline Answer call(Backend& backend, std::string_view name, const Json& args = Json::object()) {
  PendingCall pending(backend, name, args);
  if (!pending.handled()) return Answer{false, nullptr, "<declined>"};
  return pending.get();
}

// The answer's text as the interface receives it: the result's JSON, or "error: <text>".
inline std::string shown(const Answer& answer) { return answer.ok ? compact(answer.value) : "error: " + answer.error; }

template <typename Predicate>
bool eventually(Predicate&& predicate, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

}  // namespace larkvane::desktop::fixtures
