/*
 * Runs one protection job from the command line to its last event. run_job checks the paths, the
 * kind of the input, the options and the caps before it touches the output folder; then it clears
 * the folder, calls the job module with a ProgressReporter, and writes the thumbnail and the done
 * event. When the module fails, the folder is cleared again, so that its outputs do not stay
 * behind. The modules, the caps checks and the thumbnail writer are reached through JobServices,
 * so a caller can swap them.
 */
#include "cli/job_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cli/events.hpp"
#include "cli/job_options.hpp"
#include "cli/parser.hpp"
#include "cli/thumbnail.hpp"
#include "modules/audio_shield/audio_shield.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/pending_output.hpp"
#include "modules/sniff.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;

bool stat_path(const fs::path& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

// Device and inode together name one object, so two spellings of a folder, or a link to it,
// compare equal.
bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct stat stat_or_throw(const fs::path& path) {
  struct stat info {};
  if (!stat_path(path, info)) throw_os_error("cannot inspect " + path.string());
  return info;
}

// Whether the folder holding the input is the output folder: the input's
// resolved parent, or the folder the input path itself lies in (when the input
// is a link placed in the output folder, clearing it would delete the input).
bool input_in_output(const std::string& input, const std::string& out_dir) {
  const struct stat out = stat_or_throw(out_dir);
  std::error_code ec;
  const fs::path resolved = fs::canonical(input, ec);
  if (ec) throw OsError(ec.value(), "cannot resolve " + input);
  if (same_object(stat_or_throw(resolved.parent_path()), out)) return true;
  // absolute() leaves links alone, so the parent here is the folder that holds the link itself.
  // For out/a.png linking to other/in.png the check above sees other and this one sees out.
  const fs::path given = fs::absolute(input, ec);
  if (ec) throw OsError(ec.value(), "cannot resolve " + input);
  return same_object(stat_or_throw(given.parent_path()), out);
}

ShieldResult call_module(const JobServices& services, const std::string& type, const ProtectArgs& args) {
  if (type == "image") return services.protect_image(args);
  if (type == "audio") return services.protect_audio(args);
  return services.protect_video(args);
}

double round4(double value) {
  // printf-style fixed formatting rounds the exact binary value, exact ties to even.
  char buffer[400];
  // to_chars writes no terminator, so one byte is held back for it. The longest double needs 309
  // digits, a sign, the point and 4 decimals, 315 characters in all.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 4);
  *result.ptr = '\0';
  return std::strtod(buffer, nullptr);
}

}  // namespace

const JobServices& engine_services() {
  static const JobServices services{
      image_shield::protect,
      audio_shield::protect,
      video_shield::protect,
      audio_shield::check_caps,
      [](const std::string& src, const std::string& ext) { video_shield::probe(src, ext); },
      write_thumb,
  };
  return services;
}

JobPaths split_job_args(const std::vector<std::string>& argv) {
  static const Parser parser(
      {
          {"--input", true, ValueType::Text, std::nullopt, {}, false},
          {"--out", true, ValueType::Text, std::nullopt, {}, false},
      },
      false);
  // Arguments it does not know go to rest untouched; their complaints come later, from parse_args,
  // once the paths have been checked.
  ParsedArgs parsed = parser.parse_known(argv);
  return {parsed.text.at("--input"), parsed.text.at("--out"), std::move(parsed.rest)};
}

std::optional<std::pair<std::string, std::string>> over_limit(const std::string& kind, const std::string& src,
                                                              const std::string& ext, const JobServices& services) {
  if (kind == "image") return std::nullopt;
  try {
    if (kind == "audio") {
      services.check_audio(src);
    } else {
      services.probe_video(src, ext);
    }
  } catch (const LimitError& limit) {
    return std::make_pair(std::string("engine"), std::string(limit.what()));
  }
  return std::nullopt;
}

void clear(const std::string& out_dir) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  fs::directory_iterator it(out_dir, ec), end;
  if (ec) throw OsError(ec.value(), "cannot list " + out_dir);
  // A failed step ends the loop with ec set; the check after the loop throws before any name in
  // doomed is removed.
  for (; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Tested ahead of the plain prefix: protected.part-a1B2c3.flac starts with "protected." as
    // well, and in doomed it would be unlinked even while a running job writes it.
    const auto stands_for = pending_final_name(name);
    struct stat info {};
    if (stands_for && (stands_for->rfind("protected.", 0) == 0 || *stands_for == "thumb.jpg") &&
        ::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      remove_abandoned(it->path());
      continue;
    }
    if (name.rfind("protected.", 0) == 0) doomed.push_back(it->path());
  }
  if (ec) throw OsError(ec.value(), "cannot list " + out_dir);
  doomed.push_back(fs::path(out_dir) / "thumb.jpg");

  for (const auto& path : doomed) {
    struct stat info {};
    // lstat judges the link and not its target, so a dangling link is still found and the target
    // of a link is left alone. Directories stay in place.
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      throw_os_error("cannot inspect " + path.string());
    }
    const bool removable = S_ISLNK(info.st_mode) || S_ISREG(info.st_mode);
    if (removable && ::unlink(path.c_str()) != 0 && errno != ENOENT) throw_os_error("cannot remove " + path.string());
  }
}

Json clean_metrics(const Json& metrics) {
  Json cleaned = Json::object();
  for (const auto& [label, value] : metrics.items()) {
    if (value.is_number()) {
      const double number = value.get<double>();
      // JSON has no infinity or NaN, hence null. Integers pass through round4 too and come out as
      // floats: 120 becomes 120.0.
      cleaned[label] = std::isfinite(number) ? Json(round4(number)) : Json(nullptr);
    } else {
      cleaned[label] = value;
    }
  }
  return cleaned;
}

void ProgressReporter::operator()(double percent, const std::string& text) {
  // NaN must be caught here: the clamp would let it through, and casting it to an integer is
  // undefined.
  if (std::isnan(percent)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(percent)) throw ValueError("cannot convert float infinity to integer");
  // Truncation toward zero; the clamp only keeps absurd values inside the integer.
  const double whole = std::trunc(std::clamp(percent, -1e15, 1e15));
  // Calls with 10 and then 5.5 both write 10; the second still carries its own message.
  state_ = std::max(state_, static_cast<std::int64_t>(whole));
  Json event = Json::object();
  event["event"] = "progress";
  event["progress"] = state_;
  event["message"] = text;
  emit(event);
}

int run_job(const std::vector<std::string>& argv, const JobServices& services) {
  const JobPaths paths = split_job_args(argv);
  const std::string& input = paths.input;
  const std::string& out_dir = paths.out_dir;

  struct stat info {};
  if (!stat_path(input, info) || !S_ISREG(info.st_mode)) return fail("input file not found");
  if (!stat_path(out_dir, info) || !S_ISDIR(info.st_mode)) return fail("output folder not found");
  if (input_in_output(input, out_dir)) return fail("the input file must not be in the output folder");

  const auto kind = sniff(input);
  if (!kind) return fail("unsupported file type");

  JobOptions options;
  try {
    options = parse_args(paths.options);
  } catch (const BadArgs& bad) {
    return fail(std::string("invalid arguments: ") + bad.what());
  }
  if (options.type != kind->type) {
    const char* what = options.type == "image" ? "an image" : options.type == "audio" ? "audio" : "a video";
    return fail(std::string("the file is not ") + what);
  }

  // parse_methods accepts methods that the catalog knows but does not offer, so the offer is
  // checked apart.
  const auto offered = stages::available();
  for (const auto& method : options.methods)
    if (std::find(offered.begin(), offered.end(), method) == offered.end())
      return fail("method '" + method + "' is not available on this engine");

  std::optional<std::pair<std::string, std::string>> refusal;
  try {
    refusal = over_limit(kind->type, input, kind->ext, services);
  } catch (const MissingComponent&) {
    // Left to the caller, unlike the one from the module below: nothing has been cleared or
    // written yet.
    throw;
  } catch (const std::exception& failure) {
    report_failure(failure);
    return fail(message(failure));
  }
  if (refusal) return fail(refusal->second, {{"code", "limit"}, {"scope", refusal->first}});

  // The point of no return for an earlier result: the refusals above leave it in place.
  clear(out_dir);

  ProgressReporter reporter;
  ProtectArgs args;
  args.src = input;
  args.out_dir = out_dir;
  args.ext = kind->type == "audio" ? std::string() : kind->ext;
  args.methods = options.methods;
  args.intensity = options.intensity;
  args.intensities = options.intensities;
  args.target = options.target;
  args.fmt = options.format;
  // A std::function copies what it is given, and each copy would count from its own state_; the
  // reference keeps all calls on this one reporter, which outlives the module's call.
  args.progress = std::ref(reporter);
  if (kind->type == "video") args.regions = options.regions;

  ShieldResult result;
  try {
    result = call_module(services, kind->type, args);
  } catch (const MissingComponent& missing) {
    clear(out_dir);
    emit(missing_package(missing.name()));
    return 1;
  } catch (const std::exception& failure) {
    // Reported before the clearing, so the cause is on record even if clear throws.
    report_failure(failure);
    clear(out_dir);
    return fail(message(failure));
  }

  try {
    services.write_thumb((fs::path(out_dir) / result.output).string(), (fs::path(out_dir) / "thumb.jpg").string(),
                         kind->type, result.read_back);
  } catch (const std::exception& failure) {
    // The output is complete without a preview, so this failure is reported and the job still ends
    // in done.
    report_failure(failure);
  }
  result.read_back = {};

  Json done = Json::object();
  done["event"] = "done";
  done["output"] = result.output;
  done["engine"] = result.engine;
  done["metrics"] = clean_metrics(result.metrics);
  done["warnings"] = result.warnings;
  emit(done);
  return 0;
}

}  // namespace larkvane::cli
