#include "modules/stages/catalog.hpp"

namespace larkvane::stages {
namespace {
[[noreturn]] void missing() { throw MissingComponent("stages"); }
}  // namespace

const std::vector<std::string>& standard(const std::string&) { missing(); }
const std::vector<std::pair<std::string, Band>>& standard_image_bands() { missing(); }
void load(const std::filesystem::path&) { missing(); }
const std::filesystem::path& research_dir() { missing(); }
const std::filesystem::path& methods_dir() { missing(); }
const std::filesystem::path& models_dir() { missing(); }
const std::vector<std::string>& research(const std::string&) { missing(); }
std::string name_of(const std::string&) { missing(); }
std::vector<std::string> available() { missing(); }
std::filesystem::path venv_python(const std::string&) { missing(); }
std::vector<std::string> parse_methods(const std::string&, const std::string&) { missing(); }

}  // namespace larkvane::stages
