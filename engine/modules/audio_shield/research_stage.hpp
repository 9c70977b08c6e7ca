#pragma once
// The audio research stages: the audio goes to each adapter as one mono WAV
// file, and the change that comes back is added to every channel. Unlike the
// image stages, the result is not held within the stage's ε.

#include <string>
#include <vector>

#include "modules/array.hpp"
#include "modules/shield.hpp"
#include "modules/stages/stage_plan.hpp"

namespace larkvane::audio_shield {

// The plan's research stages one after another, each from the result of the
// one before (progress 45 to 84); x itself when the plan has none. An adapter
// that writes nothing leaves the audio as it is, with a warning.
Signal run_research(const stages::JobPlan& plan, Signal x, const Progress& progress,
                    std::vector<std::string>& warnings);

}  // namespace larkvane::audio_shield
