/*
 * Stands in for the registry on systems that have none: opening a key gives null, and every other
 * call that returns a status answers kRegFileNotFound, so callers take the path they would take
 * for a missing value.
 */
#include "platform/registry.h"

namespace korvel::platform {

namespace {

// A machine without a registry: every key and value is absent.
class AbsentRegistry final : public Registry {
 public:
  RegKey openUserKey(std::u16string_view, RegAccess) override { return nullptr; }
  void closeKey(RegKey) override {}
  // The output string is left untouched here and in the two string reads below, so it means
  // nothing until the status is checked.
  long enumValueName(RegKey, std::uint32_t, std::size_t, std::u16string&) override { return kRegFileNotFound; }
  long getUserString(std::u16string_view, std::u16string_view, std::size_t, std::u16string&) override {
    return kRegFileNotFound;
  }
  long getString32(RegHive, std::u16string_view, std::u16string_view, std::size_t, std::u16string&) override {
    return kRegFileNotFound;
  }
  long setString(RegKey, std::u16string_view, std::u16string_view) override { return kRegFileNotFound; }
  long deleteValue(RegKey, std::u16string_view) override { return kRegFileNotFound; }
};

}  // namespace

template <>
Registry& realFacility<Registry>() {
  static AbsentRegistry registry;
  return registry;
}

}  // namespace korvel::platform
