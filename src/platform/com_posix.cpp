#include <cstdlib>
#include <random>

#include "platform/com.h"

namespace korvel::platform {

namespace {

// No COM classes are registered here: creating any object fails as it does
// on a Windows machine without the class.
class PosixCom final : public Com {
 public:
  HResult initialize(Apartment) override { return kSOk; }
  void uninitialize() override {}
  HResult createInstance(const Guid&, const Guid&, void** out) override {
    if (out != nullptr) *out = nullptr;
    return kClassNotRegistered;
  }
  HResult createGuid(Guid* out) override {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    const std::uint64_t a = gen(), b = gen();
    std::memcpy(out, &a, 8);
    std::memcpy(reinterpret_cast<char*>(out) + 8, &b, 8);
    return kSOk;
  }
  void* taskMemAlloc(std::size_t bytes) override { return std::malloc(bytes); }
  void taskMemFree(void* block) override { std::free(block); }
};

}  // namespace

template <>
Com& realFacility<Com>() {
  static PosixCom c;
  return c;
}

}  // namespace korvel::platform
