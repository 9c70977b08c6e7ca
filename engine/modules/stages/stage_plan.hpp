#pragma once
// Which research stages a job runs, in which order, over which part of the
// progress scale and with which ε.

#include <string>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::stages {

struct Stage {
  std::string method;
  double lo;    // first progress value
  double span;  // width of the stage's part of the range
  double eps;
};

// The catalog's research ids of `media` that occur in `methods`, in catalog
// order, sharing 60–84 (image) or 45–84 (audio) evenly. Empty without asking
// `available`; otherwise every stage must be available, or the first that is
// not fails before any runs.
std::vector<Stage> plan_stages(const std::string& media, const std::vector<std::string>& methods, double eps,
                               const EpsMap* eps_map);

}  // namespace larkvane::stages
