// The processes running on the machine, as the image names a process
// snapshot lists.
#pragma once

#include <string>
#include <vector>

#include "platform/seam.h"

namespace korvel::platform {

class Processes {
 public:
  virtual ~Processes() = default;
  // The image file name (no folder) of every running process, in snapshot
  // order; empty when no snapshot could be taken.
  virtual std::vector<std::u16string> imageNames() = 0;
};

template <>
Processes& realFacility<Processes>();

inline Processes& processes() { return facility<Processes>(); }

}  // namespace korvel::platform
