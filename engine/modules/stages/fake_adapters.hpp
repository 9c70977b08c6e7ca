#pragma once
// A research set-up for tests: a temporary folder with the three research
// folders, a lock file, and per method an interpreter that is a /bin/sh script
// running the method's adapter.py (also a shell script) with the adapter's
// arguments. The interpreter records its arguments in METHODS/<id>/argv.txt.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "modules/stages/catalog.hpp"
#include "modules/stages/stage_plan.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::stages::testing {

struct FakeMethod {
  std::string id;
  std::string media = "image";
  std::string name;
  std::string script;  // body of adapter.py, run by /bin/sh with the adapter's arguments
  bool installed = true;
};

class FakeResearch {
 public:
  explicit FakeResearch(const std::vector<FakeMethod>& methods) {
    std::string lock = "{\"methods\": [";
    for (std::size_t i = 0; i < methods.size(); ++i) {
      const auto& m = methods[i];
      lock += (i ? ", " : "") + std::string("{\"id\": \"") + m.id + "\", \"media\": \"" + m.media +
              "\", \"name\": \"" + (m.name.empty() ? m.id : m.name) + "\", \"enabled\": true}";
      std::filesystem::create_directories(research() / m.id);
      write(research() / m.id / "adapter.py", m.script);
      if (!m.installed) continue;
      std::filesystem::create_directories(methods_folder(m.id) / "bin");
      std::filesystem::create_directories(methods_folder(m.id) / "src");
      write(methods_folder(m.id) / "bin" / "python",
            "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/../argv.txt\"\nshift\nexec /bin/sh \"$@\"\n");
      ::chmod((methods_folder(m.id) / "bin" / "python").c_str(), 0755);
    }
    write(research() / "methods.lock.json", lock + "]}");
    std::filesystem::create_directories(root_.path() / "models");
    ::setenv("LARKVANE_RESEARCH", research().c_str(), 1);
    ::setenv("LARKVANE_METHODS", (root_.path() / "methods").c_str(), 1);
    ::setenv("LARKVANE_MODELS", (root_.path() / "models").c_str(), 1);
    load(root_.path());
  }
  ~FakeResearch() {
    ::unsetenv("LARKVANE_RESEARCH");
    ::unsetenv("LARKVANE_METHODS");
    ::unsetenv("LARKVANE_MODELS");
    load(root_.path());
  }

  std::filesystem::path research() const { return root_.path() / "research"; }
  std::filesystem::path methods_folder(const std::string& id) const { return root_.path() / "methods" / id; }
  // The adapter's working folder, where a test leaves files for it to copy.
  std::filesystem::path src(const std::string& id) const { return methods_folder(id) / "src"; }
  std::vector<std::string> argv(const std::string& id) const {
    std::ifstream in(methods_folder(id) / "argv.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::filesystem::path& root() const { return root_.path(); }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  TempDir root_{"lv-fake-research-"};
};

// The plan of a job of `media` with these methods, intensity and overrides.
inline JobPlan plan_of(const std::string& media, std::vector<std::string> methods, double intensity = 0.05,
                       std::vector<std::pair<std::string, double>> overrides = {}) {
  ProtectArgs args;
  args.methods = std::move(methods);
  args.intensity = intensity;
  args.intensities = std::move(overrides);
  return plan_job(media, args);
}

// Progress reports as they were made.
struct Reports {
  std::vector<std::pair<double, std::string>> calls;
  Progress callback() {
    return [this](double pct, const std::string& msg) { calls.emplace_back(pct, msg); };
  }
};

}  // namespace larkvane::stages::testing
