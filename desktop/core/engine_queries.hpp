#pragma once
// The `app_info` and `probe` commands: what the engine offers and what it makes
// of the user's files.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "core/host.hpp"
#include "core/json_text.hpp"

namespace larkvane::desktop {

// The engine's method list, cached after the first `app_info` that succeeds and
// emptied after every add-on change. A stored null counts as a value.
class Methods {
 public:
  std::optional<Json> get();
  void store(Json methods);
  void clear();

 private:
  std::mutex mutex_;
  std::optional<Json> methods_;
};

// The operating system the program was built for, in lower case.
const char* build_os();

// {"methods": the engine's list, "os", "version"}; throws Failure.
Json app_info(const Engine& engine, Methods& methods);

// Every object the engine writes for the paths, in order; throws Failure. Only
// files the engine read without an error are allowed on the asset protocol.
Json probe(const Engine& engine, Host& host, const std::vector<std::string>& paths);

}  // namespace larkvane::desktop
