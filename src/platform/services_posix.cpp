#include "platform/services.h"

namespace korvel::platform {

namespace {

// There is no MIDI service here: it never runs.
class NoServices final : public Services {
 public:
  ServiceProcess queryServiceProcess() override { return {}; }
};

}  // namespace

template <>
Services& realFacility<Services>() {
  static NoServices s;
  return s;
}

}  // namespace korvel::platform
