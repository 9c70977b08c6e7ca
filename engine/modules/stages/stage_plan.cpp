/*
 * Turns a job's arguments into a JobPlan, then the plan's research methods into stages with
 * progress ranges. The ε map doubles as the record of what was chosen, so plan_job fills it before
 * it filters the catalogs.
 */
#include "modules/stages/stage_plan.hpp"

#include <algorithm>

#include "modules/errors.hpp"
#include "modules/stages/catalog.hpp"

namespace larkvane::stages {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The ids of `catalog` that the plan chose, in catalog order.
std::vector<std::string> chosen_of(const JobPlan& plan, const std::vector<std::string>& catalog) {
  std::vector<std::string> chosen;
  for (const auto& m : catalog)
    if (plan.chosen(m)) chosen.push_back(m);
  return chosen;
}

}  // namespace

std::vector<std::string> JobPlan::standard_of(const std::string& other) const {
  return chosen_of(*this, stages::standard(other));
}

JobPlan plan_job(const std::string& media, const ProtectArgs& args) {
  JobPlan plan;
  plan.media = media;
  for (const auto& m : args.methods) {
    double eps = args.intensity;
    // The first override with a matching name wins. Overrides are only looked up for requested
    // methods, so others never enter the map and cannot make a method look chosen.
    for (const auto& [name, value] : args.intensities) {
      if (name == m) {
        eps = value;
        break;
      }
    }
    plan.eps[m] = eps;
  }
  // Both lists depend on plan.eps being complete, because chosen_of asks plan.chosen.
  plan.standard = chosen_of(plan, standard(media));
  plan.research = chosen_of(plan, stages::research(media));
  return plan;
}

std::vector<Stage> plan_stages(const JobPlan& plan) {
  if (plan.research.empty()) return {};
  const std::vector<std::string> offered = available();
  for (const auto& m : plan.research)
    if (!contains(offered, m)) throw EngineError("method '" + m + "' is not available on this engine");

  const double start = plan.media == "image" ? 60.0 : 45.0;
  const double end = 84.0;
  // The early return above keeps this division from zero. Two image methods get 12 points each,
  // starting at 60 and 72.
  const double span = (end - start) / double(plan.research.size());
  std::vector<Stage> stages;
  for (std::size_t i = 0; i < plan.research.size(); ++i)
    stages.push_back({plan.research[i], start + double(i) * span, span, plan.eps.at(plan.research[i])});
  return stages;
}

}  // namespace larkvane::stages
