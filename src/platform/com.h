// COM, as far as Korvel uses it: apartments, creating objects by class id,
// GUIDs and the task allocator. Interfaces are declared by their slots: an
// abstract class without a virtual destructor has COM's vtable layout on x64.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/calling_convention.h"
#include "platform/seam.h"

namespace korvel::platform {

// The layout of a Windows GUID.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }
};
static_assert(sizeof(Guid) == 16);

using HResult = std::int32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);
inline constexpr bool succeeded(HResult hr) { return hr >= 0; }
inline constexpr bool failed(HResult hr) { return hr < 0; }

// IID_IUnknown.
inline constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Slots 0 to 2 of every COM interface.
class IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t KORVEL_COM_CALL AddRef() = 0;
  virtual std::uint32_t KORVEL_COM_CALL Release() = 0;

 protected:
  ~IUnknownSlots() = default;
};

enum class Apartment { Multithreaded, SingleThreaded };

class Com {
 public:
  virtual ~Com() = default;
  // CoInitializeEx; the single-threaded apartment is entered with OLE1 DDE
  // disabled, as the shell wants it.
  virtual HResult initialize(Apartment apartment) = 0;
  virtual void uninitialize() = 0;
  // CoCreateInstance with no outer object and CLSCTX_ALL.
  virtual HResult createInstance(const Guid& clsid, const Guid& iid, void** out) = 0;
  virtual HResult createGuid(Guid* out) = 0;
  // CoTaskMemAlloc and CoTaskMemFree.
  virtual void* taskMemAlloc(std::size_t bytes) = 0;
  virtual void taskMemFree(void* block) = 0;
};

template <>
Com& realFacility<Com>();

inline Com& com() { return facility<Com>(); }

// Enters an apartment for the life of the object and leaves it again only
// when the entry succeeded.
class ComScope {
 public:
  explicit ComScope(Apartment apartment) : hr_(com().initialize(apartment)) {}
  ~ComScope() {
    if (succeeded(hr_)) com().uninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HResult result() const { return hr_; }
  bool ok() const { return succeeded(hr_); }

 private:
  HResult hr_;
};

}  // namespace korvel::platform
