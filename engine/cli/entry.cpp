#include "cli/entry.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/events.hpp"
#include "cli/job_runner.hpp"
#include "cli/parser.hpp"
#include "cli/probe_mode.hpp"
#include "cli/selftest.hpp"
#include "modules/errors.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/stop_signal.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;

const char* const USAGE =
    "usage: larkvane-engine --info | --probe PATH... | --input PATH --out DIR --job-id=UUID "
    "--type=image|audio|video --methods=LIST --intensity=X [--intensities=LIST] [--regions=JSON] "
    "[--target=TEXT] [--format=lossless|original] | --self-test";

void diagnose(const std::string& text) {
  const std::string line = "larkvane-engine: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The folder that holds the engine program, links resolved.
fs::path engine_dir() {
  std::error_code ec;
  const fs::path program = fs::canonical("/proc/self/exe", ec);
  if (ec) throw OsError(ec.value(), "cannot find the engine program");
  return program.parent_path();
}

int run_mode(const std::vector<std::string>& args) {
  switch (choose_mode(args)) {
    case Mode::Info: {
      Json event = Json::object();
      event["event"] = "info";
      event["methods"] = stages::available();
      emit(event);
      return 0;
    }
    case Mode::Probe:
      probe_files(probe_paths(args), emit);
      return 0;
    case Mode::Job:
      return run_job(args);
    case Mode::SelfTest:
      return self_test();
    case Mode::Usage:
      break;
  }
  throw BadArgs(USAGE);
}

int guarded(const std::vector<std::string>& args) {
  try {
    stages::load(engine_dir());
  } catch (const MissingComponent& missing) {
    emit(missing_package(missing.name()));
    return 1;
  } catch (const stages::CatalogError& bad) {
    diagnose(std::string(bad.kind()) + ": " + bad.what() + " (research folder: " + stages::research_dir().string() +
             ")");
    return 1;
  } catch (const std::exception& failure) {
    report_failure(failure);
    return 1;
  }

  try {
    return run_mode(args);
  } catch (const BadArgs& bad) {
    return fail(std::string("invalid arguments: ") + bad.what());
  } catch (const MissingComponent& missing) {
    emit(missing_package(missing.name()));
    return 1;
  } catch (const std::exception& failure) {
    report_failure(failure);
    return fail(message(failure));
  }
}

}  // namespace

Mode choose_mode(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--info") return Mode::Info;
  if (!args.empty() && args[0] == "--probe") return Mode::Probe;
  if (!args.empty() && args[0] == "--input") return Mode::Job;
  if (args.size() == 1 && args[0] == "--self-test") return Mode::SelfTest;
  return Mode::Usage;
}

std::vector<std::string> probe_paths(const std::vector<std::string>& args) {
  static const Parser parser({{"--probe", true, ValueType::Text, std::nullopt, {}, true}}, false);
  return parser.parse(args).lists.at("--probe");
}

int main(int argc, char** argv) {
  // The engine writes into ffmpeg's pipes: a reader that went away must be an
  // error to report, not the end of the process. Likewise a write past the
  // file-size limit fails with EFBIG and becomes the job's error event.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  catch_stop_signals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 1;
  try {
    status = guarded(args);
  } catch (const Stopped&) {
  } catch (const std::exception& failure) {
    // The error event itself could not be written (standard output is gone).
    report_failure(failure);
  } catch (...) {
    diagnose("unknown failure");
  }
  // Everything the mode made has been undone on the way here.
  if (stop_signal() != 0) end_by_stop_signal();
  return status;
}

}  // namespace larkvane::cli
