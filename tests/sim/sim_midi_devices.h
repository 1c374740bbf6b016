// Simulated WinMM MIDI devices: inputs and outputs with names that can be
// unplugged, replugged and made to fail their capabilities, and inputs that,
// once opened, deliver short messages (MIM_DATA), filled buffers
// (MIM_LONGDATA) and buffers of a bad system exclusive message
// (MIM_LONGERROR) through the callback from a delivery thread of their own.
// Queued buffers are filled in queue order and handed back, empty, on reset:
// from the resetting thread, before the reset returns and without waiting
// for a callback in progress, as the system does. Every midiIn call is
// recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm.h"
#include "sim/gate.h"

namespace korvel::sim {

class SimMidiDevices final : public platform::MidiDevices {
 public:
  struct Call {
    std::string fn;  // "inOpen", "inPrepareHeader", ... as in the facility
    platform::MidiInHandle handle = nullptr;
    platform::MidiHeader* header = nullptr;
    std::uint32_t index = 0;  // device index, for inOpen
  };

  SimMidiDevices();
  ~SimMidiDevices() override;
  SimMidiDevices(const SimMidiDevices&) = delete;
  SimMidiDevices& operator=(const SimMidiDevices&) = delete;

  // --- The system's device lists. Indices follow the order of the lists. ---
  void setInputs(std::vector<std::u16string> names);
  void addInput(std::u16string name);
  void unplugInput(std::size_t index);  // the later inputs move down one index
  void setInputCapsFail(std::size_t index, bool fail);
  void setOutputs(std::vector<std::u16string> names);
  void addOutput(std::u16string name);
  // The inputs and outputs of this exact name go away after that many more
  // looks, a look being one midiInGetNumDevs (one pass of a name check).
  void vanishAfterLooks(const std::u16string& name, int looks);
  int looks();
  void setOutputCapsFail(std::size_t index, bool fail);

  // --- Opened inputs ---
  void setOpenResult(std::uint32_t mmresult);  // the next inOpen calls fail with it (0 = succeed)
  // Makes calls of `fn` wait at a gate until allowCall(fn); waitBlocked returns once one is waiting.
  void blockCall(const std::string& fn);
  void waitBlocked(const std::string& fn);
  void allowCall(const std::string& fn);

  // The open handle of a device index, or null.
  platform::MidiInHandle openHandle(std::uint32_t index);
  // Queue one short message (status | d1 << 8 | d2 << 16) or one long message,
  // split over the queued buffers, for delivery; false when the input is not
  // open and started. Bytes that find no queued buffer are counted as dropped.
  bool sendShort(std::uint32_t index, std::uint32_t packed);
  bool sendLong(std::uint32_t index, std::vector<std::uint8_t> bytes);
  // An invalid or cut-off system exclusive message: its bytes fill the next
  // queued buffer, which comes back through MIM_LONGERROR.
  bool sendLongError(std::uint32_t index, std::vector<std::uint8_t> bytes);
  // Calls of `fn` (inUnprepareHeader, inClose) answer `mmresult` and do
  // nothing; 0 makes them work again.
  void setCallResult(const std::string& fn, std::uint32_t mmresult);
  // True while a call of `fn` waits in blockCall's gate.
  bool isBlocked(const std::string& fn);
  // Waits until every queued delivery has been made.
  void flush();

  std::vector<Call> calls();
  std::vector<std::string> callNames();
  void clearCalls();
  std::size_t queuedBuffers(std::uint32_t index);
  std::uint64_t droppedBytes();

  // MidiDevices
  std::uint32_t inputCount() override;
  std::optional<std::u16string> inputName(std::uint32_t index) override;
  std::uint32_t outputCount() override;
  std::optional<std::u16string> outputName(std::uint32_t index) override;
  std::uint32_t inOpen(platform::MidiInHandle* handle, std::uint32_t index, platform::MidiInCallback callback,
                       std::uintptr_t instance) override;
  std::uint32_t inPrepareHeader(platform::MidiInHandle handle, platform::MidiHeader* header) override;
  std::uint32_t inUnprepareHeader(platform::MidiInHandle handle, platform::MidiHeader* header) override;
  std::uint32_t inAddBuffer(platform::MidiInHandle handle, platform::MidiHeader* header) override;
  std::uint32_t inStart(platform::MidiInHandle handle) override;
  std::uint32_t inStop(platform::MidiInHandle handle) override;
  std::uint32_t inReset(platform::MidiInHandle handle) override;
  std::uint32_t inClose(platform::MidiInHandle handle) override;

 private:
  struct Entry {
    std::u16string name;
    bool capsFail = false;
  };
  struct Input {
    std::uint32_t index = 0;
    platform::MidiInCallback callback = nullptr;
    std::uintptr_t instance = 0;
    bool started = false;
    std::deque<platform::MidiHeader*> queue;
  };
  struct Delivery {
    platform::MidiInHandle handle;
    std::uint32_t message;
    std::uint32_t shortData = 0;
    std::vector<std::uint8_t> bytes;  // a long message still to be split over buffers
  };

  // The caller holds mutex_.
  void record(const char* fn, platform::MidiInHandle handle, platform::MidiHeader* header = nullptr,
              std::uint32_t index = 0);
  void gate(std::unique_lock<std::mutex>& lock, const std::string& fn);
  Input* find(platform::MidiInHandle handle);
  Input* findByIndex(std::uint32_t index, platform::MidiInHandle* handle);
  void post(Delivery delivery);
  void postAndWait(std::unique_lock<std::mutex>& lock, Delivery delivery);
  void deliveryLoop();
  void deliver(Delivery& delivery);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> inputs_;
  std::vector<Entry> outputs_;
  std::map<std::u16string, int> vanish_;  // name -> looks left
  int looks_ = 0;
  std::uint32_t openResult_ = 0;
  std::map<std::string, std::uint32_t> results_;  // fn -> forced result
  std::map<std::string, Gate> blocked_;           // fn -> the gate its calls stop at; present = blocking
  std::map<platform::MidiInHandle, Input> open_;
  std::uintptr_t nextHandle_ = 0x1000;
  std::vector<Call> calls_;
  std::deque<Delivery> deliveries_;
  std::uint64_t posted_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvel::sim
