/*
 * Refuses a probe of whatever source with MissingComponent, before any decoding.
 */
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::video_shield {

VideoInfo probe(const std::string&, const std::string&) { throw MissingComponent("video_shield"); }

}  // namespace larkvane::video_shield
