// The bytes of a network MIDI session on the wire, both ways: the session
// commands (invitation, accept, refuse, bye, clock synchronisation,
// receiver feedback) that start with two 0xFF bytes, and the RTP packets
// that carry MIDI commands with delta times, running status and system
// exclusive in segments, followed by an optional recovery journal.
//
// Readers take bytes from the network: every length and count is checked
// against what the packet holds before it is read, and nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::network {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::uint8_t kPayloadType = 0x61;
// The longest session name read or written, in UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 96;
// A MIDI list's length field has 12 bits.
inline constexpr std::size_t kMaxListBytes = 4095;

enum class CommandKind : std::uint8_t { Invitation, Accept, Refuse, Bye, Sync, Feedback };

struct SessionCommand {
  CommandKind kind = CommandKind::Invitation;
  // Invitation, accept, refuse, bye.
  std::uint32_t version = kProtocolVersion;
  std::uint32_t token = 0;
  std::string name;  // UTF-8, without the terminating NUL; may be empty
  // Every kind.
  std::uint32_t ssrc = 0;
  // Sync: which of the three steps (0, 1, 2) and the times so far.
  std::uint8_t count = 0;
  std::uint64_t timestamps[3] = {0, 0, 0};
  // Feedback: the last sequence number received.
  std::uint16_t sequence = 0;
};

// Whether the datagram is a session command rather than an RTP packet.
bool isSessionCommand(const std::uint8_t* data, std::size_t length);
// Nothing when the datagram is not a well-formed session command.
std::optional<SessionCommand> readSessionCommand(const std::uint8_t* data, std::size_t length);
std::vector<std::uint8_t> writeSessionCommand(const SessionCommand& command);

// Why an RTP packet was not read.
enum class PacketError : std::uint8_t {
  None,
  Truncated,   // shorter than its headers say
  NotRtpMidi,  // wrong version or payload type
  BadList,     // a MIDI list that does not parse
  BadJournal,  // a recovery journal that does not parse
};

// The parts of one RTP MIDI packet, pointing into the datagram.
struct DataPacket {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  const std::uint8_t* list = nullptr;
  std::size_t listLength = 0;
  bool firstHasDelta = false;             // Z
  const std::uint8_t* journal = nullptr;  // null when the packet has none
  std::size_t journalLength = 0;
};

// Splits a datagram into its parts; the MIDI list and the journal are
// checked by their own readers.
PacketError readDataPacket(const std::uint8_t* data, std::size_t length, DataPacket& out);

// Where a system exclusive segment stands in its message.
enum class SysexPart : std::uint8_t { None, Whole, First, Middle, Last, Cancel };

// One command of a MIDI list. For channel and system messages `status` is
// the status byte (supplied from running status when the list left it
// out) and `data` the data bytes. For system exclusive `data` spans the
// segment from its first byte (F0 or F7) to its last (F7, F0 or F4), with
// any real-time bytes inside it still there: those come as commands of
// their own just before the segment.
struct ListCommand {
  std::uint32_t time = 0;  // delta times summed from the packet's timestamp
  std::uint8_t status = 0;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  SysexPart part = SysexPart::None;
};

// Checks the whole list, then calls visit(context, command) for each
// command in order; on a malformed list nothing is visited.
using ListVisitor = void (*)(void* context, const ListCommand& command);
PacketError forEachListCommand(const DataPacket& packet, ListVisitor visit, void* context);
// Only the check.
PacketError checkList(const DataPacket& packet);

// Writes RTP MIDI packets into a buffer of its own. A packet holds whole
// commands; a system exclusive message too long for one packet goes as
// segments, one per packet.
class PacketWriter {
 public:
  // The list bytes a packet is given, so that with its journal it stays
  // within one Ethernet frame in the usual case.
  static constexpr std::size_t kListBudget = 1000;

  void begin(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc);
  // Room left for a command's bytes (delta time included) in the MIDI list.
  std::size_t room() const;
  bool empty() const { return listLength_ == 0; }
  // Appends one command: its delta time (in clock units since the previous
  // command, or since the timestamp for the first) and its bytes, which
  // are a whole message or a segment. False, with nothing written, when it
  // does not fit: within the budget, or for the first command within the
  // longest list.
  bool add(std::uint32_t delta, const std::uint8_t* bytes, std::size_t length);
  // Closes the MIDI list, appends the journal (may be empty) and returns the
  // whole packet.
  const std::uint8_t* finish(const std::uint8_t* journal, std::size_t journalLength, std::size_t& length);

 private:
  static constexpr std::size_t kListStart = 12 + 2;         // after the RTP header and a long list header
  std::uint8_t buffer_[kListStart + kMaxListBytes + 9216];  // room for the largest journal too
  std::size_t listLength_ = 0;
  bool firstHasDelta_ = false;
};

// Bytes a delta time takes, 1 to 4.
constexpr std::size_t deltaBytes(std::uint32_t delta) {
  return delta < (1u << 7) ? 1 : delta < (1u << 14) ? 2 : delta < (1u << 21) ? 3 : 4;
}
// The largest delta time a list can carry.
inline constexpr std::uint32_t kMaxDelta = (1u << 28) - 1;

}  // namespace korvel::network
