/*
 * Turns the page's JSON arguments into a DialogRequest. Every member is checked for its type
 * before it is read, so a wrong one falls back to a default or is skipped and the rest still
 * counts.
 */
#include "shell/dialog_request.hpp"

#include <cctype>

namespace larkvane::shell {
namespace {

using desktop::Json;

bool flag(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

DialogRequest dialog_request(const Json& args) {
  DialogRequest request;
  request.directory = flag(args, "directory");
  request.multiple = flag(args, "multiple");
  const auto filters = args.find("filters");
  // The two flags are already read, so they survive a missing filter list.
  if (filters == args.end() || !filters->is_array()) return request;
  for (const Json& given : *filters) {
    if (!given.is_object()) continue;
    const auto extensions = given.find("extensions");
    if (extensions == given.end() || !extensions->is_array()) continue;
    const auto name = given.find("name");
    FileFilter filter{name != given.end() && name->is_string() ? name->get<std::string>() : "Files", {}};
    for (const Json& ext : *extensions) {
      if (!ext.is_string()) continue;
      const std::string pattern = "*." + ext.get<std::string>();
      filter.patterns.push_back(pattern);
      // GTK matches patterns with case; the upper-case spelling is offered too.
      std::string upper = pattern;
      // toupper is undefined for negative values, which bytes above 127 would be where char is
      // signed.
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      filter.patterns.push_back(upper);
    }
    // A list that is empty or holds no text still gives a filter, one without patterns.
    request.filters.push_back(std::move(filter));
  }
  return request;
}

}  // namespace larkvane::shell
