#include "modules/stages/research.hpp"

#include "modules/errors.hpp"

namespace larkvane::stages {

Image run_research_image(const std::vector<std::string>&, const Image&, Image, double, const Progress&,
                         std::vector<std::string>&, const EpsMap*) {
  throw MissingComponent("stages");
}

Signal run_research_audio(const std::vector<std::string>&, Signal, double, const Progress&,
                          std::vector<std::string>&, const EpsMap*) {
  throw MissingComponent("stages");
}

}  // namespace larkvane::stages
