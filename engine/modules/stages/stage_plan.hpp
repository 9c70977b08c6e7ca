#pragma once
// What a job runs, worked out once from its arguments: the ε of every chosen
// method, the chosen standard and research methods in stage order, and the
// research stages' parts of the progress scale.

#include <string>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::stages {

struct JobPlan {
  std::string media;                  // "image", "audio" or "video"
  EpsMap eps;                         // every chosen method: its override, else the intensity
  std::vector<std::string> standard;  // the media's chosen standard methods, in catalog order
  std::vector<std::string> research;  // the media's chosen research methods, in catalog order

  bool chosen(const std::string& method) const { return eps.count(method) != 0; }
  // The chosen methods among another media's standard ones, in its catalog
  // order: the image methods of a video.
  std::vector<std::string> standard_of(const std::string& media) const;
  // The result's engine: "research" when a research stage runs, else "standard".
  const char* engine() const { return research.empty() ? "standard" : "research"; }
};

// The plan of a job of `media`, whatever the order of args.methods; overrides
// of methods that were not chosen are left out.
JobPlan plan_job(const std::string& media, const ProtectArgs& args);

struct Stage {
  std::string method;
  double lo;    // first progress value
  double span;  // width of the stage's part of the range
  double eps;
};

// The plan's research stages, sharing 60–84 (image) or 45–84 (audio) evenly.
// Empty without asking `available`; otherwise every stage must be available,
// or the first that is not fails before any runs.
std::vector<Stage> plan_stages(const JobPlan& plan);

}  // namespace larkvane::stages
