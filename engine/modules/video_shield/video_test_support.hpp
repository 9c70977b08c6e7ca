#pragma once
// Helpers of the video tests: clips made by ffmpeg at test time, a private
// TMPDIR, fake ffmpeg/ffprobe scripts first on PATH, and a look at the test
// process's own children.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::video_shield::video_test {

namespace fs = std::filesystem;

// Runs ffmpeg with these arguments after "-v error -y"; fails the test when it fails.
inline void make_media(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.out = Stdio::Null;
  options.err = Stdio::Pipe;
  Captured run = run_captured(argv, options);
  ASSERT_TRUE(run.status.success()) << "ffmpeg failed: " << run.err;
}

// A 64 × 48 test pattern at 25 fps with a sine tone, 1 s, MPEG-4 and FLAC in Matroska,
// plus `extra` arguments before the output path.
inline void make_clip(const fs::path& path, const std::vector<std::string>& extra = {},
                      const std::string& video = "testsrc=size=64x48:rate=25:duration=1",
                      bool with_audio = true) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", video};
  if (with_audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=1"});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path.string());
  make_media(args);
}

// ffprobe's value of one stream entry ("width", "codec_name", ...) of the first
// stream of that type ("v" or "a"); empty when there is none.
inline std::string stream_entry(const fs::path& file, const std::string& type, const std::string& entry) {
  ChildOptions options;
  options.err = Stdio::Null;
  Captured run = run_captured({"ffprobe", "-v", "error", "-select_streams", type + ":0", "-show_entries",
                               "stream=" + entry, "-of", "default=nw=1:nk=1", file.string()},
                              options);
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.substr(0, out.find('\n'));
}

// The first video and the first audio stream of a file as ffprobe describes
// them, frames counted: one run of ffprobe. Empty objects for missing streams.
struct Streams {
  nlohmann::json video = nlohmann::json::object();
  nlohmann::json audio = nlohmann::json::object();
};
inline Streams describe(const fs::path& file) {
  ChildOptions options;
  options.err = Stdio::Null;
  Captured run = run_captured({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                               "stream=codec_type,codec_name,width,height,pix_fmt,channels,sample_rate,nb_read_frames",
                               "-of", "json", file.string()},
                              options);
  Streams found;
  nlohmann::json all = nlohmann::json::parse(run.out, nullptr, false);
  if (!all.is_object() || !all["streams"].is_array()) return found;
  for (const auto& stream : all["streams"]) {
    auto& slot = stream.value("codec_type", "") == "video" ? found.video : found.audio;
    if (slot.empty()) slot = stream;
  }
  return found;
}

// Processes whose parent is this test process, zombies included.
inline std::vector<int> own_children() {
  std::vector<int> found;
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  const int self = ::getpid();
  while (dirent* entry = ::readdir(dir)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state;
    int ppid;
    if (rest >> state >> ppid && ppid == self) found.push_back(pid);
  }
  ::closedir(dir);
  return found;
}

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes an executable shell script `name` into `dir`.
inline void write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// The full path of a program on PATH; empty when there is none.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

}  // namespace larkvane::video_shield::video_test
