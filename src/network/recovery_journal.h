// The recovery journal that rides on every RTP MIDI packet, so that a lost
// packet does not leave notes hanging or a controller, program or pitch
// bend wrong. The sender keeps, per channel, the last state of each note,
// controller, program and pitch bend with the packet that changed it, and
// writes what changed after the last packet the receiver confirmed. The
// receiver keeps the state it has played and, after a gap in the packet
// numbers, plays what the journal says differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "network/rtp_midi.h"

namespace korvel::network {

// Packet numbers as the journal counts them: the wire's 16 bits extended,
// so that comparisons hold across the wrap.
class SequenceExtender {
 public:
  // The extended value of a 16-bit number near the last one seen.
  std::uint32_t extend(std::uint16_t wire);
  void start(std::uint16_t wire) { last_ = 0x10000u + wire; }

 private:
  std::uint32_t last_ = 0x10000;
};

class SendJournal {
 public:
  // Starts afresh: the first packet will have number `first` (extended).
  void reset(std::uint32_t first);
  // A message sent in packet `packet` (extended number) at `timeUs`.
  void record(std::uint32_t packet, const std::uint8_t* message, std::size_t length, std::uint64_t timeUs);
  // The receiver confirmed every packet up to this one (extended number).
  void confirm(std::uint32_t packet);
  // Writes the journal for the packet about to be sent and returns its
  // length (3 for a journal that holds nothing to repair).
  std::size_t write(std::uint8_t* out, std::size_t capacity, std::uint64_t nowUs) const;

  // The largest journal write() produces.
  static constexpr std::size_t kMaxBytes = 3 + 16 * 560;

 private:
  struct Channel {
    std::uint32_t changed = 0;                 // latest packet that changed anything here
    std::array<std::uint8_t, 128> velocity{};  // 0: off
    std::array<std::uint32_t, 128> noteChanged{};
    std::array<std::uint64_t, 128> noteOnUs{};
    std::array<std::uint8_t, 128> controller{};
    std::array<std::uint32_t, 128> controllerChanged{};
    std::uint8_t program = 0;
    std::uint32_t programChanged = 0;
    std::uint8_t bendLsb = 0, bendMsb = 0x40;
    std::uint32_t bendChanged = 0;
  };
  std::array<Channel, 16> channels_{};
  std::uint32_t checkpoint_ = 0;  // packets after this one are not confirmed
};

// One channel's chapters as read, pointing into the packet.
struct ChannelChapters {
  std::uint8_t channel = 0;
  const std::uint8_t* program = nullptr;      // chapter P, 3 bytes
  const std::uint8_t* controllers = nullptr;  // chapter C entries, 2 bytes each
  std::size_t controllerCount = 0;
  const std::uint8_t* bend = nullptr;      // chapter W, 2 bytes
  const std::uint8_t* noteLogs = nullptr;  // chapter N logs, 2 bytes each
  std::size_t noteCount = 0;
  std::uint8_t low = 1, high = 0;  // chapter N off-bit octets low..high
  const std::uint8_t* offBits = nullptr;
};

struct JournalContents {
  std::uint16_t checkpoint = 0;
  std::size_t channelCount = 0;
  std::array<ChannelChapters, 16> channels{};
};

// Checks the whole journal; its chapters for other kinds of state (system
// messages, parameters, aftertouch, note extras) are checked and skipped.
PacketError readJournal(const std::uint8_t* data, std::size_t length, JournalContents& out);

// The state a receiver has played, and the repair a journal asks of it.
class ReceiveJournal {
 public:
  ReceiveJournal() { reset(); }
  void reset();
  void apply(const std::uint8_t* message, std::size_t length);
  // Calls emit(context, bytes, length) for every message that brings the
  // played state to what the journal says, and applies each.
  using Emit = void (*)(void* context, const std::uint8_t* message, std::size_t length);
  void repair(const JournalContents& journal, Emit emit, void* context);

 private:
  static constexpr std::uint8_t kUnknown = 0x80;
  struct Channel {
    std::array<std::uint8_t, 128> velocity{};  // 0: off
    std::array<std::uint8_t, 128> controller{};
    std::uint8_t program = kUnknown;
    std::uint8_t bendLsb = kUnknown, bendMsb = kUnknown;
  };
  std::array<Channel, 16> channels_{};
};

}  // namespace korvel::network
