#pragma once
// The method catalog: standard methods in stage order, the research methods of
// the lock file, what this engine offers now, and method-list validation.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "modules/errors.hpp"

namespace larkvane::stages {

inline constexpr int WORK = 512;                      // side of an image research canvas
inline constexpr double SAFESPEECH_MAX_SECONDS = 300;  // longest audio for an audio research stage

// An invalid --methods value; its text is the complaint.
class BadMethods : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "BadMethods"; }
};

// A research lock file that exists but cannot be built into the catalog.
class CatalogError : public EngineError {
 public:
  using EngineError::EngineError;
  const char* kind() const noexcept override { return "CatalogError"; }
};

struct Band {
  double low;
  double high;
};

// Standard ids of a media type in stage order ("image", "audio", "video").
const std::vector<std::string>& standard(const std::string& media);
// glaze (0.08, 0.25) and nightshade (0.03, 0.08), in that order.
const std::vector<std::pair<std::string, Band>>& standard_image_bands();

// Builds the catalog once at start; throws CatalogError for a lock file that
// cannot be built, which includes a research id that is not a plain name of
// letters, digits, '_' and '-' (ids name folders). `engine_dir` is the folder
// holding the engine program.
void load(const std::filesystem::path& engine_dir);

const std::filesystem::path& research_dir();
const std::filesystem::path& methods_dir();
const std::filesystem::path& models_dir();

// Research ids of "image" or "audio" in lock-file order (empty for any other media).
const std::vector<std::string>& research(const std::string& media);
// Display name of a standard or research id (the id itself when unknown).
std::string name_of(const std::string& id);

// Method ids this engine offers now (reads the lock file afresh).
std::vector<std::string> available();
// METHODS_DIR/<m>/bin/python
std::filesystem::path venv_python(const std::string& method);
// The chosen ids in stage order; throws BadMethods.
std::vector<std::string> parse_methods(const std::string& media, const std::string& csv);

}  // namespace larkvane::stages
