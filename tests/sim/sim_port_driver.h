// A port driver that speaks the device protocol field by field: it publishes
// its interface (or not), answers the version request, creates named ports
// with the driver's own refusals (duplicate names, the 64-port limit), keeps
// reads pending until bytes arrive or the read is cancelled, records writes,
// and can fail a read on its own. Events are real: a thread waiting on them
// blocks until another thread sets one.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/driverio.h"

namespace korvel::sim {

class SimPortDriver final : public platform::DriverIo {
 public:
  static constexpr std::uint32_t kMaxPorts = 64;
  static constexpr std::uint32_t kErrorOperationAborted = 995;
  static constexpr std::uint32_t kErrorIoIncomplete = 996;

  SimPortDriver();
  ~SimPortDriver() override;

  // --- how the driver behaves -------------------------------------------
  void setInterfacePresent(bool present);
  void setVersion(std::uint32_t version);
  // A nonzero code makes the version request fail with it.
  void setVersionError(std::uint32_t code);
  // What a create with a name already in use answers: 52 or 80.
  void setDuplicateNameCode(std::uint32_t code);
  // A nonzero code makes CreateFileW fail with it.
  void setOpenError(std::uint32_t code);
  // Requests other than reads report "pending" and complete at once, so the
  // caller has to collect them with GetOverlappedResult.
  void setAnswerPending(bool pending);
  // Waits on two events fail instead of blocking.
  void setWaitFails(bool fails);
  // Reads complete at once with this many bytes of 0xF8 each, for ever.
  void setEndlessData(bool endless);
  // Completed reads claim one byte more than the buffer holds.
  void setOverstatedReads(bool overstated);

  // --- what the test does on the driver's side ---------------------------
  // Hands bytes to the open port of this name, as if a program had written
  // them: they complete the read in flight, or the next one.
  bool deliver(const std::u16string& port, std::vector<std::uint8_t> bytes);
  // The driver fails the port's read in flight (or its next read).
  bool failRead(const std::u16string& port, std::uint32_t code);
  // Waits (at most a few seconds) until the port's reader has a read pending.
  bool waitForPendingRead(const std::u16string& port);

  // --- what the test observes --------------------------------------------
  std::vector<std::vector<std::uint8_t>> writes(const std::u16string& port) const;
  std::array<std::uint8_t, 128> lastCreateInput() const;
  std::vector<std::u16string> portNames() const;
  std::uint32_t requests() const;
  int openHandles() const;
  int liveEvents() const;
  std::u16string interfacePath() const { return u"\\\\?\\ROOT#KORVELPORT#0000#{6b1e3c52-9f0a-4c1d-8e7b-2a9d5f4e1c07}"; }

  // --- platform::DriverIo ------------------------------------------------
  std::uint32_t interfaceListSize(const platform::Guid& interfaceClass, std::uint32_t* units) override;
  std::uint32_t interfaceList(const platform::Guid& interfaceClass, char16_t* buffer, std::uint32_t units) override;
  platform::FileHandle openDevice(const std::u16string& path) override;
  void closeHandle(platform::FileHandle handle) override;
  platform::EventHandle createEvent(bool manualReset, bool initiallySet) override;
  void setEvent(platform::EventHandle event) override;
  void resetEvent(platform::EventHandle event) override;
  void closeEvent(platform::EventHandle event) override;
  bool isSignalled(platform::EventHandle event) override;
  std::uint32_t waitForEither(platform::EventHandle first, platform::EventHandle second) override;
  bool deviceIoControl(platform::FileHandle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* returned, platform::Overlapped* overlapped) override;
  bool overlappedResult(platform::FileHandle device, platform::Overlapped* overlapped, std::uint32_t* transferred,
                        bool wait) override;
  bool cancelIo(platform::FileHandle device, platform::Overlapped* overlapped) override;

 private:
  struct Event {
    bool manualReset = true;
    bool set = false;
  };
  struct PendingRead {
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0;
    platform::Overlapped* overlapped = nullptr;
  };
  struct Device {
    bool open = true;
    bool hasPort = false;
    std::u16string name;
    std::deque<std::uint8_t> incoming;
    std::uint32_t failNextRead = 0;
    bool readPending = false;
    PendingRead pending;
    std::vector<std::vector<std::uint8_t>> writes;
  };

  Device* findDevice(platform::FileHandle handle);
  Device* findPort(const std::u16string& name);
  const Device* findPort(const std::u16string& name) const;
  // Completion as the system does it: the status and count go into the
  // OVERLAPPED, and its event is set.
  void complete(platform::Overlapped* overlapped, std::uint32_t status, std::uint32_t count);
  // Moves queued bytes into a read buffer; the count the read reports.
  std::uint32_t takeIncoming(Device& device, std::uint8_t* buffer, std::uint32_t size);
  bool answer(platform::Overlapped* overlapped, std::uint32_t* returned, std::uint32_t count);
  bool refuse(std::uint32_t code);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Event>> events_;
  bool interfacePresent_ = true;
  std::uint32_t version_ = 0x00010000;
  std::uint32_t versionError_ = 0;
  std::uint32_t duplicateCode_ = 52;
  std::uint32_t openError_ = 0;
  bool answerPending_ = false;
  bool waitFails_ = false;
  bool endlessData_ = false;
  bool overstatedReads_ = false;
  std::array<std::uint8_t, 128> lastCreate_{};
  std::uint32_t requests_ = 0;
};

}  // namespace korvel::sim
