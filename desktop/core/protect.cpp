/*
 * Turns a request from the interface into one engine run and a saved file. parse_job_options gives
 * the JSON a typed form, accept_protect checks the call and registers its id in Jobs, and the
 * ProtectJob it returns runs the engine through run_job. The JobSlot is shared between Jobs and
 * the running job: it receives the child's group and tells whether the job was cancelled. The id
 * stays taken until leave is called, as run does not give it back. Malformed options throw
 * std::invalid_argument, while refused or failed jobs throw Failure.
 */
#include "core/protect.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "base/uuid.hpp"
#include "core/failure.hpp"
#include "core/placement.hpp"
#include "core/worker_pool.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

// Does not return, so callers use the value right after their check without an else branch.
[[noreturn]] void wrong_type(const Json& value, const std::string& expected) {
  throw std::invalid_argument(std::string("invalid type: ") + json_kind(value) + ", expected " + expected);
}

// The reference points into `options` and is valid only as long as that object lives unchanged.
const Json& field(const Json& options, const char* name) {
  const auto it = options.find(name);
  if (it == options.end()) throw std::invalid_argument(std::string("missing field `") + name + "`");
  return *it;
}

std::string text_field(const Json& options, const char* name) {
  const Json& value = field(options, name);
  if (!value.is_string()) wrong_type(value, "a string");
  return value.get<std::string>();
}

double number_of(const Json& value) {
  if (!value.is_number()) wrong_type(value, "a number");
  return value.get<double>();
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Covers just the texts of the options: `absolute` refuses a NUL in the paths, the id has its own
// check, and numbers are printed by the program itself.
bool options_hold_nul(const JobOptions& options) {
  if (holds_nul(options.type) || holds_nul(options.target) || holds_nul(options.format)) return true;
  for (const auto& method : options.methods)
    if (holds_nul(method)) return true;
  for (const auto& [method, value] : options.intensities)
    if (holds_nul(method)) return true;
  return false;
}

// Writes nested lists without blanks: two regions holding a, b and c, d give [[a,b],[c,d]].
std::string regions_text(const std::vector<std::vector<double>>& regions) {
  std::string out = "[";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) out += ",";
    out += "[";
    for (std::size_t k = 0; k < regions[i].size(); ++k) {
      if (k > 0) out += ",";
      out += shortest(regions[i][k]);
    }
    out += "]";
  }
  return out + "]";
}

// A later `done` replaces an earlier one, but `error` keeps the first message.
struct Outcome {
  Json done;  // the last `done` event, or null
  std::optional<std::string> error;
};

// Whether `folder` is a folder or can be made one: its nearest existing
// ancestor is a folder.
bool folder_or_makeable(const fs::path& folder) {
  std::error_code ec;
  // For "/home/u/new/sub" with only "/home/u" present, the loop climbs two steps and returns true.
  // The root is its own parent, which ends the climb. Nothing is created here; run_job does that
  // once there is a result.
  for (fs::path at = folder;; at = at.parent_path()) {
    const fs::file_type type = fs::status(at, ec).type();
    if (type == fs::file_type::directory) return true;
    // A file on the way, or a path the system cannot look up at all.
    if (type != fs::file_type::not_found || at == at.parent_path()) return false;
  }
}

Json run_job(const Engine& engine, JobSlot& slot, const std::string& job, const fs::path& input,
             const fs::path& out_dir, const fs::path& cache_dir, const JobOptions& options, Channel* channel,
             Host& host) {
  const fs::path folder = cache_dir / "jobs" / job;
  std::error_code ec;
  // A folder left under the same id is cleared first, so an old result cannot be taken for this
  // run's.
  fs::remove_all(folder, ec);
  // Set up before the folders are made, so that every way out below, including a throw halfway
  // through, removes them.
  RemoveOnDrop guard(folder);
  const fs::path out = folder / "out";
  const fs::path tmp = folder / "tmp";
  for (const auto& made : {out, tmp}) {
    fs::create_directories(made, ec);
    if (ec) throw Failure("could not create the job folder: " + system_text(ec.value()));
  }

  Outcome seen;
  const RunResult run = run_json_lines(
      "engine", engine.command(engine_job_args(input, out, job, options), tmp),
      [&](const GroupRef& group) { slot.store_group(group); },
      [&](const Json& object) {
        const auto event = object.find("event");
        if (event != object.end() && event->is_string()) {
          if (*event == "done") {
            seen.done = object;
          } else if (*event == "error" && !seen.error) {
            const auto text = object.find("error");
            seen.error = text != object.end() && text->is_string() ? text->get<std::string>() : "engine error";
          }
        }
        // Every object is passed on, including the `done` and `error` events read above.
        if (channel != nullptr) channel->send(object);
      });
  slot.take_group();

  if (!run.status) throw Failure(run.error);
  // Asked before the engine's own outcome, since a run that was stopped would otherwise be
  // reported as an unexpected end. A cancel seen here also discards a finished result, as nothing
  // has been saved yet.
  if (slot.cancelled()) throw Failure("cancelled");
  // An error event fails the job even if a `done` came too or the exit status is 0.
  if (seen.error) throw Failure(*seen.error);
  // Success takes both signs: a `done` event and a successful exit.
  if (seen.done.is_null() || !run.status->success())
    throw Failure("the engine stopped unexpectedly (" + run.status->text() + ")");

  const auto name_it = seen.done.find("output");
  const std::string name = name_it != seen.done.end() && name_it->is_string() ? name_it->get<std::string>() : "";
  // A missing or non-text name arrives here as "" and is refused. An accepted name holds no slash,
  // so `out / name` below stays inside the job's own folder.
  const auto ext = output_ext(name);
  if (!ext) throw Failure("the engine returned an invalid output name");

  // Made only now, so that a job the engine refused leaves no folder behind.
  fs::create_directories(out_dir, ec);
  // The error of the creation is not looked at, because this check decides: the folder is there or
  // it is not.
  if (!fs::is_directory(out_dir, ec)) throw Failure("output folder not found");
  fs::path saved;
  try {
    saved = move_unique(out / name, out_dir, file_stem_text(input), *ext);
  } catch (const Failure& failure) {
    throw Failure(std::string("could not save the protected file: ") + failure.what());
  }
  try {
    // The result is already saved, so an exception from the host does not turn the job into a
    // failure.
    host.allow_file(saved);
  } catch (const std::exception&) {
  }

  // A thumbnail is optional: if the engine made none or it cannot be kept, the result carries null
  // and the job still succeeds.
  Json thumb = nullptr;
  const fs::path made_thumb = out / "thumb.jpg";
  if (fs::is_regular_file(made_thumb, ec)) {
    const fs::path thumbs = cache_dir / "thumbs";
    const fs::path kept = thumbs / (job + ".jpg");
    fs::create_directories(thumbs, ec);
    bool moved = false;
    if (!ec) {
      fs::rename(made_thumb, kept, ec);
      moved = !ec;
      // Falls back to a copy when the rename fails. The original may stay behind, since the guard
      // removes it with the job folder.
      if (!moved) moved = fs::copy_file(made_thumb, kept, fs::copy_options::overwrite_existing, ec) && !ec;
    }
    if (moved) {
      try {
        host.allow_file(kept);
      } catch (const std::exception&) {
      }
      thumb = kept.string();
    }
  }
  return Json{{"output", saved.string()}, {"thumb", thumb}};
}

}  // namespace

// Fields are checked in the order they are read, so the first bad one names the error.
// `intensities` and `regions` may be missing or null and then stay empty; the other fields are
// required. Unknown fields are ignored.
JobOptions parse_job_options(const Json& options) {
  if (!options.is_object()) wrong_type(options, "struct JobOptions");
  JobOptions parsed;
  parsed.type = text_field(options, "type");
  const Json& methods = field(options, "methods");
  if (!methods.is_array()) wrong_type(methods, "a sequence");
  for (const auto& method : methods) {
    if (!method.is_string()) wrong_type(method, "a string");
    parsed.methods.push_back(method.get<std::string>());
  }
  parsed.intensity = number_of(field(options, "intensity"));
  if (const auto it = options.find("intensities"); it != options.end() && !it->is_null()) {
    if (!it->is_object()) wrong_type(*it, "a map");
    for (const auto& [method, value] : it->items()) parsed.intensities.emplace_back(method, number_of(value));
  }
  if (const auto it = options.find("regions"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) wrong_type(*it, "a sequence");
    for (const auto& area : *it) {
      if (!area.is_array()) wrong_type(area, "a sequence");
      std::vector<double> box;
      for (const auto& value : area) box.push_back(number_of(value));
      parsed.regions.push_back(std::move(box));
    }
  }
  parsed.target = text_field(options, "target");
  parsed.format = text_field(options, "format");
  return parsed;
}

// Option texts are joined to their names with "=", so a value that begins with "-" remains part of
// its option. Methods "mist" and "photoguard" give "--methods=mist,photoguard", and an empty list
// still gives "--methods=". Empty intensities and regions leave their argument out altogether.
std::vector<std::string> engine_job_args(const fs::path& input, const fs::path& out, const std::string& job,
                                         const JobOptions& options) {
  std::vector<std::string> args{"--input",    input.string(),    "--out",
                                out.string(), "--job-id=" + job, "--type=" + options.type};
  std::string methods;
  for (const auto& method : options.methods) methods += (methods.empty() ? "" : ",") + method;
  args.push_back("--methods=" + methods);
  args.push_back("--intensity=" + shortest(options.intensity));
  if (!options.intensities.empty()) {
    std::string items;
    for (const auto& [method, value] : options.intensities)
      items += (items.empty() ? "" : ",") + method + "=" + shortest(value);
    args.push_back("--intensities=" + items);
  }
  if (!options.regions.empty()) args.push_back("--regions=" + regions_text(options.regions));
  args.push_back("--target=" + options.target);
  args.push_back("--format=" + options.format);
  return args;
}

// Everything that can refuse the call comes before the insert, so a refused call leaves no id
// registered. The options are parsed by then, but their texts are checked for NUL only here.
std::shared_ptr<ProtectJob> accept_protect(Jobs& jobs, Host& host, ProtectCall call) {
  if (!lowercase_uuid(call.job)) throw Failure("invalid job id");
  std::error_code ec;
  const auto input = absolute(call.input);
  // The form with `ec` does not throw: a path that cannot be looked up counts as not found.
  if (!input || !fs::is_regular_file(*input, ec)) throw Failure("input file not found");
  const auto out_dir = absolute(call.out_dir);
  if (!out_dir || !folder_or_makeable(*out_dir)) throw Failure("output folder not found");
  // An argument vector ends a text at its first NUL: refused rather than cut short.
  if (options_hold_nul(call.options)) throw Failure("invalid arguments: the options hold a NUL character");
  fs::path cache_dir = host.cache_dir();

  auto slot = std::make_shared<JobSlot>();
  // The insert is both the test and the claim of the id, so there is no gap between them for a
  // second call with the same id.
  if (!jobs.insert(call.job, slot)) throw Failure("this job is already running");
  return std::make_shared<ProtectJob>(jobs, std::move(slot), std::move(call), *input, *out_dir, std::move(cache_dir));
}

// `jobs` is kept by reference and must outlive the job, because leave still uses it.
ProtectJob::ProtectJob(Jobs& jobs, SlotRef slot, ProtectCall call, fs::path input, fs::path out_dir,
                       fs::path cache_dir)
    : jobs_(jobs),
      slot_(std::move(slot)),
      call_(std::move(call)),
      input_(std::move(input)),
      out_dir_(std::move(out_dir)),
      cache_dir_(std::move(cache_dir)) {}

void ProtectJob::leave() {
  // Further calls do nothing. Once the id is free a new job may take it, and a second removal
  // would then delete that job's entry.
  std::call_once(left_, [this] { jobs_.remove(call_.job); });
}

Json ProtectJob::run(const Engine& engine, Host& host) const {
  // The lambda captures by reference, so it relies on `blocking` returning only after the work has
  // ended.
  return blocking([&] {
    return run_job(engine, *slot_, call_.job, input_, out_dir_, cache_dir_, call_.options, call_.on_event.get(), host);
  });
}

}  // namespace larkvane::desktop
