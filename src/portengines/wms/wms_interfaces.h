// The Windows MIDI service's COM interfaces as Korvel calls them. Only the
// slots Korvel uses are given a meaning; the others keep their places so the
// vtable layout matches the service's objects. No virtual destructors: the
// objects are COM's, released through slot 2.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace korvel::wms {

using platform::Guid;
using platform::HResult;

// The midisrv transport class and the interface it is created for.
inline constexpr Guid kClsidMidiSrvTransport = {
    0x2BA15E4E, 0x5417, 0x4A66, {0x85, 0xB8, 0x2B, 0x22, 0x60, 0xEF, 0xBC, 0x84}};
inline constexpr Guid kIidMidiTransport = {
    0xEA264200, 0x3328, 0x49E5, {0x88, 0x15, 0x73, 0x64, 0x9A, 0x87, 0x48, 0xBE}};
inline constexpr Guid kIidMidiConfigurationManager = {
    0xF19DD642, 0x1809, 0x4497, {0x9E, 0xEE, 0xF2, 0x30, 0xB1, 0x1B, 0xD6, 0xFB}};
inline constexpr Guid kIidMidiSessionTracker = {
    0x194C2746, 0x3AE5, 0x419A, {0x94, 0xD9, 0x20, 0x41, 0x6C, 0x7D, 0xBE, 0xFE}};
inline constexpr Guid kIidMidiBidirectional = {
    0xB89BBB45, 0x7001, 0x4BEA, {0xBB, 0xD8, 0xC7, 0xCC, 0x26, 0xE7, 0x83, 0x6C}};
inline constexpr Guid kIidMidiCallback = {0x4D6A29E5, 0xDF4F, 0x4A2D, {0xA9, 0x23, 0x9B, 0x23, 0xB3, 0xF2, 0xD6, 0xF6}};
// The loopback transport, addressed by the configuration commands.
inline constexpr Guid kLoopbackTransportId = {
    0x942BF02D, 0x93C0, 0x4EA8, {0xB0, 0x3E, 0xD5, 0x11, 0x56, 0xCA, 0x75, 0xE1}};
// The identifier carried in the connection's creation parameters.
inline constexpr Guid kCreationParamsId = {
    0x7B303A88, 0x0519, 0x5150, {0x07, 0x07, 0x18, 0x67, 0x53, 0x09, 0xD5, 0x50}};

// What the connection's initialize is given: 24 bytes.
struct CreationParams {
  std::uint32_t first = 0;
  std::uint32_t second = 2;
  Guid id = kCreationParamsId;
};
static_assert(sizeof(CreationParams) == 24);

class IMidiTransport : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL activate(const Guid& iid, void** out) = 0;  // 3

 protected:
  ~IMidiTransport() = default;
};

class IMidiConfigurationManager : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL initialize(const Guid* transportId, void* reserved1, void* reserved2) = 0;  // 3
  // The response is allocated with the COM task allocator; the caller frees it.
  virtual HResult KORVEL_COM_CALL updateConfiguration(const char16_t* json, char16_t** response) = 0;  // 4
  virtual HResult KORVEL_COM_CALL shutdown() = 0;                                                      // 5

 protected:
  ~IMidiConfigurationManager() = default;
};

class IMidiSessionTracker : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL initialize() = 0;                                                   // 3
  virtual HResult KORVEL_COM_CALL addClientSession(const Guid* sessionId, const char16_t* name) = 0;  // 4
  virtual HResult KORVEL_COM_CALL unusedSlot5() = 0;                                                  // 5
  virtual HResult KORVEL_COM_CALL removeClientSession(const Guid* sessionId) = 0;                     // 6
  virtual HResult KORVEL_COM_CALL unusedSlot7() = 0;                                                  // 7
  virtual HResult KORVEL_COM_CALL cleanup() = 0;                                                      // 8

 protected:
  ~IMidiSessionTracker() = default;
};

class IMidiCallback : public platform::IUnknownSlots {
 public:
  // The service hands over whole UMP packets; Korvel reads only the first
  // three arguments.
  virtual HResult KORVEL_COM_CALL onServiceMessages(std::uint32_t flags, const std::uint32_t* words,
                                                    std::uint32_t sizeBytes, std::int64_t position,
                                                    std::int64_t context) = 0;  // 3

 protected:
  ~IMidiCallback() = default;
};

class IMidiBidirectional : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL initialize(const char16_t* devicePath, const CreationParams* params,
                                             std::uint32_t* taskId, IMidiCallback* callback, std::int64_t context,
                                             const Guid* sessionId) = 0;  // 3
  virtual HResult KORVEL_COM_CALL shutdown() = 0;                         // 4
  virtual HResult KORVEL_COM_CALL sendMidiMessage(std::uint32_t flags, const std::uint32_t* words,
                                                  std::uint32_t sizeBytes,
                                                  std::uint64_t position) = 0;  // 5

 protected:
  ~IMidiBidirectional() = default;
};

// Releases a COM pointer and clears it.
template <class I>
void releaseInterface(I*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace korvel::wms
