/*
 * Reads a call's arguments on the calling thread, then either answers there or posts the work to
 * the pool, turning a body's exceptions into a failed Answer. Posted work does not refer back to
 * the call's JSON, so a badly typed argument is answered before dispatch returns. Protect calls
 * take a longer path: the strand checks them one after another, each accepted job waits in jobs_
 * for a turn, and then a pool thread runs the engine and gives the turn back.
 */
#include "core/commands.hpp"

#include <cstdlib>
#include <stdexcept>

#include "core/failure.hpp"
#include "core/gpu.hpp"
#include "core/protect.hpp"

namespace larkvane::desktop {

namespace {

// A call whose named arguments do not convert; its text is the whole answer.
struct BadArgument {
  // Not derived from std::exception, so answer_of lets it through. It has to be thrown inside
  // dispatch's own try, before a body is posted.
  std::string text;
};

// Keeps args by reference, so a posted body must capture the values read from it and not this
// object.
class Arguments {
 public:
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

  const Json& value(const char* key) const {
    if (args_.is_object()) {
      const auto it = args_.find(key);
      if (it != args_.end()) return *it;
    }
    throw BadArgument{invalid(key, "command " + command_ + " missing required key " + key)};
  }

  std::string text(const char* key) const {
    const Json& v = value(key);
    if (!v.is_string()) wrong(key, v, "a string");
    return v.get<std::string>();
  }

  std::vector<std::string> texts(const char* key) const {
    const Json& v = value(key);
    if (!v.is_array()) wrong(key, v, "a sequence");
    std::vector<std::string> out;
    for (const auto& item : v) {
      // One wrong item rejects the whole list, and the text names the item's kind: ["a", 5] ends
      // in "invalid type: number, expected a string".
      if (!item.is_string()) wrong(key, item, "a string");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  std::shared_ptr<Channel> channel(Host& host, const char* key) const {
    std::string reason;
    auto channel = host.channel(value(key), reason);
    if (!channel) throw BadArgument{invalid(key, reason)};
    return channel;
  }

  JobOptions options(const char* key) const {
    // A missing key's BadArgument passes this catch unchanged; only the parser's
    // std::invalid_argument is reworded.
    try {
      return parse_job_options(value(key));
    } catch (const std::invalid_argument& reason) {
      throw BadArgument{invalid(key, reason.what())};
    }
  }

 private:
  std::string invalid(const char* key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
  }
  [[noreturn]] void wrong(const char* key, const Json& value, const char* expected) const {
    throw BadArgument{invalid(key, std::string("invalid type: ") + json_kind(value) + ", expected " + expected)};
  }

  std::string command_;
  const Json& args_;
};

template <typename Body>
Answer answer_of(Body&& body) {
  try {
    return Answer{true, body(), {}};
  } catch (const Failure& failure) {
    // A Failure's text is passed on as it is, while another exception gets a prefix: "boom"
    // becomes "the task failed: boom".
    return Answer{false, nullptr, failure.what()};
  } catch (const std::exception& failure) {
    return Answer{false, nullptr, std::string("the task failed: ") + failure.what()};
  }
}

std::optional<std::string> system_root() {
  const char* value = std::getenv("SystemRoot");
  // An unset variable gives null, from which a std::string must not be built.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

Backend::Backend(Host& host, Engine engine, std::filesystem::path addon_dir,
                 std::optional<std::filesystem::path> addon_root, std::size_t running_jobs)
    : host_(host),
      engine_(std::move(engine)),
      jobs_(running_jobs),
      addon_(std::move(addon_dir), std::move(addon_root)) {}

Backend::~Backend() { kill_all(); }

void Backend::kill_all() {
  jobs_.kill_all();
  addon_.kill();
  kill_all_groups();
}

void Backend::start_protect(ProtectCall call, const Reply& reply) {
  std::shared_ptr<ProtectJob> job;
  // The job leaves through the captured pointer because answer_of returns only an Answer. After a
  // refusal that pointer cannot be used, hence the return before take_turn.
  const Answer refused = answer_of([&] {
    job = accept_protect(jobs_, host_, std::move(call));
    return Json(nullptr);
  });
  if (!refused.ok) return reply(refused);
  jobs_.take_turn(
      job->slot(),
      [this, job, reply] {
        pool_.post([this, job, reply] {
          Answer answer = answer_of([&] { return job->run(engine_, host_); });
          // The reply comes last, so the job has left and its turn is free again before the caller
          // hears the result.
          job->leave();
          jobs_.end_turn();
          reply(std::move(answer));
        });
      },
      [job, reply] {
        // This job never got a turn, so there is no end_turn here.
        job->leave();
        reply(Answer{false, nullptr, "cancelled"});
      });
}

bool Backend::dispatch(std::string_view name, const Json& args, Reply reply) {
  // The shortest command, probe, has 5 characters and the longest, addon_install and
  // addon_catalog, have 13. Widen the range when adding a name outside it.
  if (name.size() < 5 || name.size() > 13) return false;
  const Arguments arguments(name, args);
  // Runs the body on the pool and answers from there.
  const auto later = [&](auto body) { pool_.post([body = std::move(body), reply] { reply(answer_of(body)); }); };
  try {
    if (name == "app_info") {
      later([this] { return app_info(engine_, methods_); });
    } else if (name == "probe") {
      later([this, paths = arguments.texts("paths")] { return probe(engine_, host_, paths); });
    } else if (name == "protect") {
      // Braces evaluate left to right, so with several bad arguments the first in this order is
      // the one reported.
      ProtectCall call{arguments.text("job"), arguments.text("input"), arguments.text("outDir"),
                       arguments.channel(host_, "onEvent"), arguments.options("options")};
      protect_calls_.post(pool_,
                          [this, call = std::move(call), reply]() mutable { start_protect(std::move(call), reply); });
    } else if (name == "cancel") {
      const std::string job = arguments.text("job");
      reply(answer_of([&] {
        cancel(jobs_, job);
        return Json(nullptr);
      }));
    } else if (name == "gpu_info") {
#if defined(_WIN32)
      later([] { return gpu_info(); });
#else
      reply(answer_of([] { return gpu_info(); }));
#endif
    } else if (name == "addon_catalog") {
      reply(answer_of([this] { return addon_catalog(addon_); }));
    } else if (name == "addon_install") {
      // The closure owns the channel for the whole install, which keeps the raw pointer passed
      // below valid.
      later([this, method = arguments.text("method"), channel = arguments.channel(host_, "onEvent")] {
        addon_install(addon_, methods_, method, channel.get(), system_root());
        return Json(nullptr);
      });
    } else if (name == "addon_remove") {
      later([this, method = arguments.text("method")] {
        addon_remove(addon_, jobs_, methods_, method);
        return Json(nullptr);
      });
    } else {
      return false;
    }
  } catch (const BadArgument& bad) {
    reply(Answer{false, nullptr, bad.text});
  }
  return true;
}

}  // namespace larkvane::desktop
