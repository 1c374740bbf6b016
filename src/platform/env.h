// Environment variables, read the way GetEnvironmentVariableW reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace korvel::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The whole value when the variable exists (possibly empty), else nothing.
  virtual std::optional<std::u16string> get(std::u16string_view name) = 0;
};

template <>
Environment& realFacility<Environment>();

// Whether the variable exists at all, even with an empty value (a size query
// that answers non-zero).
inline bool envExists(std::u16string_view name) { return facility<Environment>().get(name).has_value(); }

// The value as a read into a buffer of `bufferUnits` UTF-16 units would give
// it: a value that needs the whole buffer or more (no room left for the
// terminator) does not fit and counts as not set, so a cut-off value is never
// used. A set but empty variable gives the empty text.
inline std::optional<std::u16string> envFitting(std::u16string_view name, std::size_t bufferUnits) {
  auto v = facility<Environment>().get(name);
  if (!v || v->size() >= bufferUnits) return std::nullopt;
  return v;
}

// Like envFitting, but an empty value counts as not set too: the rule for
// variables that count as set only when the read returns a non-zero length.
inline std::optional<std::u16string> envNonEmpty(std::u16string_view name, std::size_t bufferUnits) {
  auto v = envFitting(name, bufferUnits);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace korvel::platform
