/*
 * Plays the part of WinMM MIDI devices in memory: test calls edit the device lists and queue
 * messages, the in* calls open inputs and queue buffers, and one delivery thread carries the
 * messages to the callbacks in the order they were posted. mutex_ guards the state and is let go
 * before a callback runs, so a callback can queue its buffer again. posted_ and delivered_ count
 * messages, which lets flush and postAndWait wait for them. An input has to be opened, given
 * prepared buffers and started before long messages reach it.
 */
#include "sim/sim_midi_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvel::sim {

namespace {
constexpr std::uint32_t kMimOpen = 0x3C1;
constexpr std::uint32_t kMimClose = 0x3C2;
constexpr std::uint32_t kMhdrDone = 1;
constexpr std::uint32_t kMhdrInQueue = 4;
constexpr std::uint32_t kBadDeviceId = 2;
constexpr std::uint32_t kInvalidHandle = 5;
constexpr std::uint32_t kInvalidParam = 11;
constexpr std::uint32_t kUnprepared = 64;
constexpr std::uint32_t kStillPlaying = 65;
}  // namespace

// thread_ is the last member declared, so every field the loop reads is initialised before the
// thread starts.
SimMidiDevices::SimMidiDevices() : thread_([this] { deliveryLoop(); }) {}

// Opens each gate so that held calls can go on, then waits for the thread, which first works
// through the deliveries still queued. The lock is dropped before the join because the loop needs
// mutex_ to see stopping_.
SimMidiDevices::~SimMidiDevices() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [fn, gate] : blocked_) gate.open();
    blocked_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void SimMidiDevices::setInputs(std::vector<std::u16string> names) {
  std::lock_guard lock(mutex_);
  inputs_.clear();
  for (auto& n : names) inputs_.push_back(Entry{std::move(n), false});
}

void SimMidiDevices::addInput(std::u16string name) {
  std::lock_guard lock(mutex_);
  inputs_.push_back(Entry{std::move(name), false});
}

void SimMidiDevices::unplugInput(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < inputs_.size()) inputs_.erase(inputs_.begin() + static_cast<std::ptrdiff_t>(index));
}

void SimMidiDevices::setInputCapsFail(std::size_t index, bool fail) {
  std::lock_guard lock(mutex_);
  if (index < inputs_.size()) inputs_[index].capsFail = fail;
}

void SimMidiDevices::setOutputs(std::vector<std::u16string> names) {
  std::lock_guard lock(mutex_);
  outputs_.clear();
  for (auto& n : names) outputs_.push_back(Entry{std::move(n), false});
}

void SimMidiDevices::addOutput(std::u16string name) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(Entry{std::move(name), false});
}

void SimMidiDevices::vanishAfterLooks(const std::u16string& name, int looks) {
  std::lock_guard lock(mutex_);
  vanish_[name] = looks;
}

int SimMidiDevices::looks() {
  std::lock_guard lock(mutex_);
  return looks_;
}

void SimMidiDevices::setOutputCapsFail(std::size_t index, bool fail) {
  std::lock_guard lock(mutex_);
  if (index < outputs_.size()) outputs_[index].capsFail = fail;
}

void SimMidiDevices::setOpenResult(std::uint32_t mmresult) {
  std::lock_guard lock(mutex_);
  openResult_ = mmresult;
}

void SimMidiDevices::blockCall(const std::string& fn) {
  std::lock_guard lock(mutex_);
  blocked_.insert_or_assign(fn, Gate());
}

// Copies the gate out so that waiting does not hold mutex_, which the awaited call needs to reach
// the gate. Returns at once when fn is not blocked.
void SimMidiDevices::waitBlocked(const std::string& fn) {
  std::optional<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    auto it = blocked_.find(fn);
    if (it == blocked_.end()) return;
    gate = it->second;
  }
  EXPECT_TRUE(gate->awaitWaiter()) << fn << " was never called";
}

void SimMidiDevices::allowCall(const std::string& fn) {
  std::optional<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    auto it = blocked_.find(fn);
    if (it == blocked_.end()) return;
    gate = it->second;
    blocked_.erase(it);
  }
  gate->open();
}

// Starts with the lock held but may release it while waiting, so callers look up handles only
// after it returns: an Input found earlier could have been closed meanwhile. The gate is copied
// because allowCall erases the map entry while calls still wait.
void SimMidiDevices::gate(std::unique_lock<std::mutex>& lock, const std::string& fn) {
  auto it = blocked_.find(fn);
  if (it == blocked_.end()) return;
  const Gate gate = it->second;
  EXPECT_TRUE(gate.passUnlocking(lock)) << fn << " was held and never let go";
}

platform::MidiInHandle SimMidiDevices::openHandle(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  platform::MidiInHandle handle = nullptr;
  findByIndex(index, &handle);
  return handle;
}

SimMidiDevices::Input* SimMidiDevices::find(platform::MidiInHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

SimMidiDevices::Input* SimMidiDevices::findByIndex(std::uint32_t index, platform::MidiInHandle* handle) {
  for (auto& [h, input] : open_) {
    if (input.index == index) {
      *handle = h;
      return &input;
    }
  }
  return nullptr;
}

// Refuses when the input is not started now; deliver checks again, since the input may be stopped
// before the message has its turn.
bool SimMidiDevices::sendShort(std::uint32_t index, std::uint32_t packed) {
  std::lock_guard lock(mutex_);
  platform::MidiInHandle handle = nullptr;
  Input* input = findByIndex(index, &handle);
  if (input == nullptr || !input->started) return false;
  post(Delivery{handle, platform::kMimData, packed, {}});
  return true;
}

bool SimMidiDevices::sendLong(std::uint32_t index, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  platform::MidiInHandle handle = nullptr;
  Input* input = findByIndex(index, &handle);
  if (input == nullptr || !input->started) return false;
  post(Delivery{handle, platform::kMimLongData, 0, std::move(bytes)});
  return true;
}

bool SimMidiDevices::sendLongError(std::uint32_t index, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  platform::MidiInHandle handle = nullptr;
  Input* input = findByIndex(index, &handle);
  if (input == nullptr || !input->started) return false;
  post(Delivery{handle, platform::kMimLongError, 0, std::move(bytes)});
  return true;
}

void SimMidiDevices::setCallResult(const std::string& fn, std::uint32_t mmresult) {
  std::lock_guard lock(mutex_);
  // Zero removes the entry instead of storing it, because a stored entry is returned as it is,
  // before any other check.
  if (mmresult == 0) {
    results_.erase(fn);
  } else {
    results_[fn] = mmresult;
  }
}

bool SimMidiDevices::isBlocked(const std::string& fn) {
  std::lock_guard lock(mutex_);
  auto it = blocked_.find(fn);
  return it != blocked_.end() && it->second.waiting() > 0;
}

// Waits for the two counts to be equal, so messages posted during the wait are waited for too, and
// the callback of the last one has returned.
void SimMidiDevices::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return delivered_ == posted_; });
}

std::vector<SimMidiDevices::Call> SimMidiDevices::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> SimMidiDevices::callNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& c : calls_) names.push_back(c.fn);
  return names;
}

void SimMidiDevices::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t SimMidiDevices::queuedBuffers(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  platform::MidiInHandle handle = nullptr;
  Input* input = findByIndex(index, &handle);
  return input == nullptr ? 0 : input->queue.size();
}

std::uint64_t SimMidiDevices::droppedBytes() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void SimMidiDevices::record(const char* fn, platform::MidiInHandle handle, platform::MidiHeader* header,
                            std::uint32_t index) {
  calls_.push_back(Call{fn, handle, header, index});
}

// --- MidiDevices ---

std::uint32_t SimMidiDevices::inputCount() {
  std::lock_guard lock(mutex_);
  ++looks_;
  for (auto it = vanish_.begin(); it != vanish_.end();) {
    // The post-decrement tests the old count: with 2 looks, two calls still see the name (2, then
    // 1) and the third finds 0 and removes it before the count below is taken.
    if (it->second-- > 0) {
      ++it;
      continue;
    }
    auto named = [&](const Entry& e) { return e.name == it->first; };
    std::erase_if(inputs_, named);
    std::erase_if(outputs_, named);
    it = vanish_.erase(it);
  }
  return static_cast<std::uint32_t>(inputs_.size());
}

std::optional<std::u16string> SimMidiDevices::inputName(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  if (index >= inputs_.size() || inputs_[index].capsFail) return std::nullopt;
  return inputs_[index].name;
}

std::uint32_t SimMidiDevices::outputCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(outputs_.size());
}

std::optional<std::u16string> SimMidiDevices::outputName(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  if (index >= outputs_.size() || outputs_[index].capsFail) return std::nullopt;
  return outputs_[index].name;
}

// Checks run in a fixed order: null pointers, forced result, unknown index, index already open.
// The input is in open_ and *handle is written before MIM_OPEN is posted, since the delivery
// thread looks the callback up there and the callback may read the handle. Returns after that
// callback has run, so it must not be called from the delivery thread.
std::uint32_t SimMidiDevices::inOpen(platform::MidiInHandle* handle, std::uint32_t index,
                                     platform::MidiInCallback callback, std::uintptr_t instance) {
  std::unique_lock lock(mutex_);
  record("inOpen", nullptr, nullptr, index);
  gate(lock, "inOpen");
  if (handle == nullptr || callback == nullptr) return kInvalidParam;
  *handle = nullptr;
  if (openResult_ != 0) return openResult_;
  if (index >= inputs_.size()) return kBadDeviceId;
  platform::MidiInHandle h = nullptr;
  if (findByIndex(index, &h) != nullptr) return 4;  // MMSYSERR_ALLOCATED
  h = reinterpret_cast<platform::MidiInHandle>(nextHandle_);
  // Handles count up (0x1000, 0x1010 and so on) and are not used twice, so one kept after inClose
  // is answered with kInvalidHandle.
  nextHandle_ += 0x10;
  open_[h] = Input{index, callback, instance, false, {}};
  *handle = h;
  postAndWait(lock, Delivery{h, kMimOpen, 0, {}});
  return 0;
}

std::uint32_t SimMidiDevices::inPrepareHeader(platform::MidiInHandle handle, platform::MidiHeader* header) {
  std::unique_lock lock(mutex_);
  record("inPrepareHeader", handle, header);
  gate(lock, "inPrepareHeader");
  if (find(handle) == nullptr) return kInvalidHandle;
  if (header == nullptr || header->lpData == nullptr) return kInvalidParam;
  header->dwFlags |= platform::kMhdrPrepared;
  return 0;
}

std::uint32_t SimMidiDevices::inUnprepareHeader(platform::MidiInHandle handle, platform::MidiHeader* header) {
  std::unique_lock lock(mutex_);
  record("inUnprepareHeader", handle, header);
  gate(lock, "inUnprepareHeader");
  if (auto forced = results_.find("inUnprepareHeader"); forced != results_.end()) return forced->second;
  if (find(handle) == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  // A queued header still belongs to the input; its prepared bit stays until inReset or a delivery
  // has handed it back.
  if ((header->dwFlags & kMhdrInQueue) != 0) return kStillPlaying;
  header->dwFlags &= ~platform::kMhdrPrepared;
  return 0;
}

std::uint32_t SimMidiDevices::inAddBuffer(platform::MidiInHandle handle, platform::MidiHeader* header) {
  std::unique_lock lock(mutex_);
  record("inAddBuffer", handle, header);
  gate(lock, "inAddBuffer");
  Input* input = find(handle);
  if (input == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  if ((header->dwFlags & platform::kMhdrPrepared) == 0) return kUnprepared;
  if ((header->dwFlags & kMhdrInQueue) != 0) return kStillPlaying;
  // The refusals above leave the header untouched. A reused header comes in with done (1) and goes
  // out with in-queue (4) instead; the prepared bit is kept, so it needs no second prepare.
  header->dwFlags = (header->dwFlags | kMhdrInQueue) & ~kMhdrDone;
  input->queue.push_back(header);
  return 0;
}

std::uint32_t SimMidiDevices::inStart(platform::MidiInHandle handle) {
  std::unique_lock lock(mutex_);
  record("inStart", handle);
  gate(lock, "inStart");
  Input* input = find(handle);
  if (input == nullptr) return kInvalidHandle;
  input->started = true;
  return 0;
}

std::uint32_t SimMidiDevices::inStop(platform::MidiInHandle handle) {
  std::unique_lock lock(mutex_);
  record("inStop", handle);
  gate(lock, "inStop");
  Input* input = find(handle);
  if (input == nullptr) return kInvalidHandle;
  input->started = false;
  return 0;
}

std::uint32_t SimMidiDevices::inReset(platform::MidiInHandle handle) {
  std::unique_lock lock(mutex_);
  record("inReset", handle);
  gate(lock, "inReset");
  Input* input = find(handle);
  if (input == nullptr) return kInvalidHandle;
  input->started = false;
  // Taking the whole queue in one swap keeps buffers that the callbacks add again out of this
  // reset.
  std::deque<platform::MidiHeader*> returned;
  returned.swap(input->queue);
  for (auto* h : returned) {
    h->dwBytesRecorded = 0;
    h->dwFlags = (h->dwFlags & ~kMhdrInQueue) | kMhdrDone;
  }
  const platform::MidiInCallback cb = input->callback;
  const std::uintptr_t instance = input->instance;
  lock.unlock();
  // A dwBytesRecorded of 0 tells the callback that the buffer came back empty rather than filled.
  for (auto* h : returned) cb(handle, platform::kMimLongData, instance, reinterpret_cast<std::uintptr_t>(h), 0);
  return 0;
}

std::uint32_t SimMidiDevices::inClose(platform::MidiInHandle handle) {
  std::unique_lock lock(mutex_);
  record("inClose", handle);
  gate(lock, "inClose");
  if (auto forced = results_.find("inClose"); forced != results_.end()) return forced->second;
  Input* input = find(handle);
  if (input == nullptr) return kInvalidHandle;
  if (!input->queue.empty()) return kStillPlaying;
  // The entry is erased only after MIM_CLOSE is delivered: deliver finds the callback in open_,
  // and earlier messages for this handle go out first in queue order.
  postAndWait(lock, Delivery{handle, kMimClose, 0, {}});
  open_.erase(handle);
  return 0;
}

// --- Delivery thread ---

void SimMidiDevices::post(Delivery delivery) {
  deliveries_.push_back(std::move(delivery));
  ++posted_;
  changed_.notify_all();
}

// After post, posted_ is this message's own number: with 4 posted before, mine is 5 and the wait
// ends when delivered_ reaches 5, or on stopping_. Waiting releases the lock, which lets the
// delivery thread work. That thread must not call this, as only it raises delivered_.
void SimMidiDevices::postAndWait(std::unique_lock<std::mutex>& lock, Delivery delivery) {
  post(std::move(delivery));
  const std::uint64_t mine = posted_;
  changed_.wait(lock, [&] { return delivered_ >= mine || stopping_; });
}

void SimMidiDevices::deliveryLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !deliveries_.empty(); });
    // Empty here means that stopping_ is set. Messages still queued at that point are delivered
    // first, so the thread ends with nothing pending.
    if (deliveries_.empty()) return;
    Delivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    lock.unlock();
    deliver(delivery);
    lock.lock();
    ++delivered_;
    changed_.notify_all();
  }
}

// Looks the input up again under the lock for each step, as it may have been closed or stopped
// since the message was posted or by the last callback.
void SimMidiDevices::deliver(Delivery& delivery) {
  const platform::MidiInHandle handle = delivery.handle;
  auto callbackOf = [&](platform::MidiInCallback& cb, std::uintptr_t& instance) {
    Input* input = find(handle);
    if (input == nullptr) return false;
    cb = input->callback;
    instance = input->instance;
    return true;
  };
  platform::MidiInCallback cb = nullptr;
  std::uintptr_t instance = 0;

  if (delivery.message != platform::kMimLongData && delivery.message != platform::kMimLongError) {
    {
      std::lock_guard lock(mutex_);
      if (!callbackOf(cb, instance)) return;
      if (delivery.message == platform::kMimData && !find(handle)->started) return;
    }
    cb(handle, delivery.message, instance, delivery.shortData, 0);
    return;
  }

  std::size_t offset = 0;
  // A long message takes as many buffers as it needs: 600 bytes over 256-byte buffers arrive as
  // 256, 256 and 88. A callback that queues its buffer again can have it filled by the next part.
  while (offset < delivery.bytes.size()) {
    platform::MidiHeader* header = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!callbackOf(cb, instance)) return;
      Input* input = find(handle);
      if (!input->started) return;
      if (input->queue.empty()) {
        // With only two such buffers, the last 88 bytes are counted here. Bytes left over because
        // the input was stopped or closed are not.
        dropped_ += delivery.bytes.size() - offset;
        return;
      }
      header = input->queue.front();
      // Popped and marked done under the lock, so a reset running during the callback does not
      // return the same buffer a second time.
      input->queue.pop_front();
      const std::size_t n = std::min<std::size_t>(delivery.bytes.size() - offset, header->dwBufferLength);
      std::memcpy(header->lpData, delivery.bytes.data() + offset, n);
      header->dwBytesRecorded = static_cast<std::uint32_t>(n);
      header->dwFlags = (header->dwFlags & ~kMhdrInQueue) | kMhdrDone;
      offset += n;
    }
    cb(handle, delivery.message, instance, reinterpret_cast<std::uintptr_t>(header), 0);
    // The system gives up on a bad message with the buffer it is in.
    if (delivery.message == platform::kMimLongError) return;
  }
}

}  // namespace korvel::sim
