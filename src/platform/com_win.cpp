/*
 * Passes the Com interface on to the COM library and hands each HRESULT back unchanged. ComScope
 * therefore counts S_FALSE, a repeated entry on the same thread, as success and balances it with
 * an uninitialize, as COM requires.
 */
#include <windows.h>
#include <objbase.h>

#include "platform/com.h"

namespace korvel::platform {

namespace {

// Guids are passed below by reinterpreting them in place as GUID, so the two must have the same
// size.
static_assert(sizeof(GUID) == sizeof(Guid));

class WindowsCom final : public Com {
 public:
  HResult initialize(Apartment apartment) override {
    const DWORD flags = apartment == Apartment::Multithreaded ? COINIT_MULTITHREADED
                                                              : COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;
    return ::CoInitializeEx(nullptr, flags);
  }
  void uninitialize() override { ::CoUninitialize(); }
  HResult createInstance(const Guid& clsid, const Guid& iid, void** out) override {
    return ::CoCreateInstance(reinterpret_cast<const GUID&>(clsid), nullptr, CLSCTX_ALL,
                              reinterpret_cast<const GUID&>(iid), out);
  }
  HResult createGuid(Guid* out) override { return ::CoCreateGuid(reinterpret_cast<GUID*>(out)); }
  void* taskMemAlloc(std::size_t bytes) override { return ::CoTaskMemAlloc(bytes); }
  void taskMemFree(void* block) override { ::CoTaskMemFree(block); }
};

}  // namespace

template <>
Com& realFacility<Com>() {
  static WindowsCom c;
  return c;
}

}  // namespace korvel::platform
