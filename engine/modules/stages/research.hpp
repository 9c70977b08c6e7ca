#pragma once
// Research stages: outside adapters run after the standard cloak, in catalog order.

#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/shield.hpp"

namespace larkvane::stages {

// Image stages (progress 60 to 84). x0 is the decoded image, the centre of the
// ε bound; x the image after the standard cloak. Returns x unchanged when no
// image research method was chosen.
Image run_research_image(const std::vector<std::string>& methods, const Image& x0, Image x, double eps,
                         const Progress& progress, std::vector<std::string>& warnings,
                         const EpsMap* eps_map = nullptr);

// Audio stages (progress 45 to 84), exchanged as mono; no ε bound.
Signal run_research_audio(const std::vector<std::string>& methods, Signal x, double eps, const Progress& progress,
                          std::vector<std::string>& warnings, const EpsMap* eps_map = nullptr);

}  // namespace larkvane::stages
