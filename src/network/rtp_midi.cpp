/*
 * Converts between structs and the big-endian bytes of session commands and RTP MIDI packets;
 * isSessionCommand() tells the two apart. readDataPacket() only locates the list and the journal,
 * and forEachListCommand() then parses the list with the same walker that checkList() uses. A
 * DataPacket and its ListCommands point into the datagram, which has to outlive them, while a
 * SessionCommand holds copies. To send, writeSessionCommand() returns a finished command, but
 * PacketWriter needs begin(), an add() per command and finish(), with a new begin() for the next
 * packet.
 */
#include "network/rtp_midi.h"

#include <cstring>

namespace korvel::network {

namespace {

// The first letter becomes the high byte, so 'I', 'N' gives 0x494E, the value get16() reads from
// those two bytes on the wire.
constexpr std::uint16_t code(char a, char b) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(a) << 8) | static_cast<unsigned>(b));
}

struct CommandCode {
  CommandKind kind;
  std::uint16_t code;
};
// One table serves reading and writing, so a kind has the same code both ways. A kind without its
// own case in the two switches takes the exchange layout of their default branches.
constexpr CommandCode kCodes[] = {
    {CommandKind::Invitation, code('I', 'N')}, {CommandKind::Accept, code('O', 'K')},
    {CommandKind::Refuse, code('N', 'O')},     {CommandKind::Bye, code('B', 'Y')},
    {CommandKind::Sync, code('C', 'K')},       {CommandKind::Feedback, code('R', 'S')},
};

// The fixed part of invitation, accept, refuse and bye: signature, code,
// version, token, SSRC.
constexpr std::size_t kExchangeBytes = 16;
// Signature 2, code 2, SSRC 4, count 1, padding 3 and three times of 8 bytes each.
constexpr std::size_t kSyncBytes = 36;
constexpr std::size_t kFeedbackBytes = 12;

// The get functions check no bounds; the caller must already have compared the length.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t get64(const std::uint8_t* p) { return (std::uint64_t{get32(p)} << 32) | get32(p + 4); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
void store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void store32(std::uint8_t* p, std::uint32_t v) {
  store16(p, static_cast<std::uint16_t>(v >> 16));
  store16(p + 2, static_cast<std::uint16_t>(v));
}

// The end of a system exclusive segment: the index of its F7, F0 or F4, or
// `length` when the list ends first or another status byte interrupts it.
// Real-time bytes inside are allowed and skipped.
std::size_t sysexEnd(const std::uint8_t* list, std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < length; ++i) {
    const std::uint8_t b = list[i];
    if (b < 0x80 || b >= 0xF8) continue;
    if (b == 0xF7 || b == 0xF0 || b == 0xF4) return i;
    // Any other status byte breaks the segment off, and returning `length` makes walkList() reject
    // the list.
    return length;
  }
  return length;
}

// Cancel is tested first because F4 ends a segment whichever byte opened it. Otherwise F0 to F0 is
// First, F7 to F0 Middle and F7 to F7 Last.
SysexPart partOf(std::uint8_t first, std::uint8_t last) {
  if (last == 0xF4) return SysexPart::Cancel;
  if (first == 0xF0) return last == 0xF7 ? SysexPart::Whole : SysexPart::First;
  return last == 0xF7 ? SysexPart::Last : SysexPart::Middle;
}

// The one walk over a list: `visit` null only checks.
PacketError walkList(const DataPacket& packet, ListVisitor visit, void* context) {
  const std::uint8_t* list = packet.list;
  const std::size_t length = packet.listLength;
  std::size_t pos = 0;
  std::uint32_t time = 0;
  std::uint8_t running = 0;
  bool first = true;
  while (pos < length) {
    if (!first || packet.firstHasDelta) {
      std::uint32_t delta = 0;
      int bytes = 0;
      // Each byte holds seven bits, with the high bit set on all but the last: 0x81 0x00 is 128. A
      // fourth byte that still announces another is refused, which keeps a delta within 28 bits.
      for (;;) {
        if (pos >= length) return PacketError::BadList;
        const std::uint8_t b = list[pos++];
        delta = (delta << 7) | (b & 0x7Fu);
        ++bytes;
        if ((b & 0x80) == 0) break;
        if (bytes == 4) return PacketError::BadList;
      }
      time += delta;
      // A delta time with nothing after it closes some senders' lists.
      if (pos >= length) return first ? PacketError::BadList : PacketError::None;
    }
    first = false;
    const std::uint8_t b = list[pos];
    ListCommand command;
    command.time = time;
    // A real-time byte leaves `running` alone, so a later command may still omit its status.
    if (b >= 0xF8) {
      command.status = b;
      ++pos;
    } else if (b == 0xF0 || b == 0xF7) {
      const std::size_t end = sysexEnd(list, pos + 1, length);
      if (end >= length) return PacketError::BadList;
      // Real-time bytes inside the segment have no delta of their own, so they are given the
      // segment's time.
      if (visit != nullptr) {
        for (std::size_t i = pos + 1; i < end; ++i) {
          if (list[i] < 0xF8) continue;
          ListCommand realTime;
          realTime.time = time;
          realTime.status = list[i];
          visit(context, realTime);
        }
      }
      command.status = b;
      command.data = list + pos;
      command.length = end + 1 - pos;
      command.part = partOf(b, list[end]);
      pos = end + 1;
      // Running status does not survive system exclusive: a command that then starts with a data
      // byte is refused.
      running = 0;
    } else {
      std::uint8_t status = b;
      // The byte is already data, so `pos` stays on it and the status comes from the last channel
      // message.
      if (b < 0x80) {
        if (running == 0) return PacketError::BadList;
        status = running;
      } else {
        ++pos;
        // System common messages end running status; channel messages set it.
        running = b < 0xF0 ? b : 0;
      }
      const std::size_t dataBytes = (status == 0xF4 || status == 0xF5 || status == 0xF6)                    ? 0
                                    : (status >= 0xC0 && status < 0xE0) || status == 0xF1 || status == 0xF3 ? 1
                                                                                                            : 2;
      if (length - pos < dataBytes) return PacketError::BadList;
      // A status byte among the data bytes, even a real-time one, makes the list malformed.
      for (std::size_t i = 0; i < dataBytes; ++i) {
        if (list[pos + i] >= 0x80) return PacketError::BadList;
      }
      command.status = status;
      command.data = list + pos;
      command.length = dataBytes;
      pos += dataBytes;
    }
    if (visit != nullptr) visit(context, command);
  }
  return PacketError::None;
}

}  // namespace

// Four bytes are required so that the code after the signature can be read. An RTP packet cannot
// match, since version 2 puts its first byte between 0x80 and 0xBF.
bool isSessionCommand(const std::uint8_t* data, std::size_t length) {
  return length >= 4 && data[0] == 0xFF && data[1] == 0xFF;
}

std::optional<SessionCommand> readSessionCommand(const std::uint8_t* data, std::size_t length) {
  if (!isSessionCommand(data, length)) return std::nullopt;
  const std::uint16_t c = get16(data + 2);
  SessionCommand command;
  bool known = false;
  for (const CommandCode& k : kCodes) {
    if (k.code == c) {
      command.kind = k.kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  switch (command.kind) {
    case CommandKind::Sync:
      if (length < kSyncBytes) return std::nullopt;
      command.ssrc = get32(data + 4);
      command.count = data[8];
      if (command.count > 2) return std::nullopt;
      for (int i = 0; i < 3; ++i) command.timestamps[i] = get64(data + 12 + 8 * i);
      return command;
    case CommandKind::Feedback: {
      if (length < kFeedbackBytes) return std::nullopt;
      command.ssrc = get32(data + 4);
      // The sequence number fills the field's upper half; a sender that put
      // it in the lower half (and nothing above) is read the same way.
      const std::uint32_t field = get32(data + 8);
      // Both 0x12340000 and 0x00001234 give 0x1234.
      command.sequence = static_cast<std::uint16_t>((field & 0xFFFF) != 0 ? field : field >> 16);
      return command;
    }
    default: {
      if (length < kExchangeBytes) return std::nullopt;
      command.version = get32(data + 4);
      command.token = get32(data + 8);
      command.ssrc = get32(data + 12);
      const std::uint8_t* name = data + kExchangeBytes;
      std::size_t n = 0;
      // A command that stops right after the SSRC is accepted with an empty name, and a name
      // without a NUL runs to the end of the datagram.
      const std::size_t available = length - kExchangeBytes;
      while (n < available && name[n] != 0) ++n;
      // A longer name is cut; a cut inside a character is mended as text is read.
      command.name.assign(reinterpret_cast<const char*>(name), n < kMaxNameBytes ? n : kMaxNameBytes);
      return command;
    }
  }
}

std::vector<std::uint8_t> writeSessionCommand(const SessionCommand& command) {
  std::vector<std::uint8_t> out;
  out.reserve(kSyncBytes + kMaxNameBytes);
  put16(out, 0xFFFF);
  std::uint16_t c = 0;
  for (const CommandCode& k : kCodes) {
    if (k.kind == command.kind) c = k.code;
  }
  put16(out, c);
  switch (command.kind) {
    case CommandKind::Sync:
      put32(out, command.ssrc);
      out.push_back(command.count);
      out.insert(out.end(), 3, 0);
      for (std::uint64_t t : command.timestamps) put64(out, t);
      break;
    case CommandKind::Feedback:
      put32(out, command.ssrc);
      put32(out, std::uint32_t{command.sequence} << 16);
      break;
    default:
      put32(out, command.version);
      put32(out, command.token);
      put32(out, command.ssrc);
      // An invitation or accept carries the NUL even without a name, making 17 bytes; a nameless
      // refuse or bye stops at 16.
      if (!command.name.empty() || command.kind == CommandKind::Invitation || command.kind == CommandKind::Accept) {
        const std::size_t n = command.name.size() < kMaxNameBytes ? command.name.size() : kMaxNameBytes;
        out.insert(out.end(), command.name.begin(), command.name.begin() + static_cast<std::ptrdiff_t>(n));
        out.push_back(0);
      }
      break;
  }
  return out;
}

// Fields are filled as they are read, so after an error `out` may be half set; use it only on
// None.
PacketError readDataPacket(const std::uint8_t* data, std::size_t length, DataPacket& out) {
  out = DataPacket{};
  if (length < 12) return PacketError::Truncated;
  if ((data[0] >> 6) != 2) return PacketError::NotRtpMidi;
  // Dynamic payload types only; a session's peers agree on theirs.
  const std::uint8_t payloadType = data[1] & 0x7F;
  if (payloadType < 96) return PacketError::NotRtpMidi;
  out.sequence = get16(data + 2);
  out.timestamp = get32(data + 4);
  out.ssrc = get32(data + 8);
  std::size_t end = length;
  if ((data[0] & 0x20) != 0) {  // padding, counted by the last byte
    const std::uint8_t pad = data[length - 1];
    // The padding count includes its own byte, so 0 is malformed, and it may not reach into the
    // 12-byte header.
    if (pad == 0 || pad > length - 12) return PacketError::Truncated;
    end -= pad;
  }
  std::size_t pos = 12 + 4 * std::size_t{static_cast<std::uint8_t>(data[0] & 0x0F)};
  if (pos > end) return PacketError::Truncated;
  if ((data[0] & 0x10) != 0) {  // a header extension
    if (end - pos < 4) return PacketError::Truncated;
    const std::size_t words = get16(data + pos + 2);
    pos += 4;
    // The extension's length counts 32-bit words after its own 4-byte header, so the bytes left
    // are divided by 4 to compare.
    if ((end - pos) / 4 < words) return PacketError::Truncated;
    pos += 4 * words;
  }
  if (pos >= end) return PacketError::Truncated;
  const std::uint8_t flags = data[pos++];
  std::size_t listLength = flags & 0x0F;
  // The long form adds a byte to the length: 0x83 then 0xE8 is a list of 0x3E8, or 1000, bytes.
  if ((flags & 0x80) != 0) {
    if (pos >= end) return PacketError::Truncated;
    listLength = (listLength << 8) | data[pos++];
  }
  if (end - pos < listLength) return PacketError::Truncated;
  out.firstHasDelta = (flags & 0x20) != 0;
  out.list = data + pos;
  out.listLength = listLength;
  pos += listLength;
  if ((flags & 0x40) != 0) {
    // The journal's length is not given here, so it takes everything up to the padding; the flag
    // with no bytes behind it is an error.
    if (pos >= end) return PacketError::BadJournal;
    out.journal = data + pos;
    out.journalLength = end - pos;
  }
  return PacketError::None;
}

PacketError forEachListCommand(const DataPacket& packet, ListVisitor visit, void* context) {
  // Checking in a pass of its own means a visitor has not already acted on early commands when a
  // later one proves malformed.
  const PacketError checked = walkList(packet, nullptr, nullptr);
  if (checked != PacketError::None) return checked;
  return walkList(packet, visit, context);
}

PacketError checkList(const DataPacket& packet) { return walkList(packet, nullptr, nullptr); }

void PacketWriter::begin(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc) {
  buffer_[0] = 0x80;  // version 2, no padding, extension or contributors
  buffer_[1] = kPayloadType;
  store16(buffer_ + 2, sequence);
  store32(buffer_ + 4, timestamp);
  store32(buffer_ + 8, ssrc);
  listLength_ = 0;
  firstHasDelta_ = false;
}

// A lone first command may exceed the budget; the test then gives 0 where the subtraction would
// wrap.
std::size_t PacketWriter::room() const { return kListBudget > listLength_ ? kListBudget - listLength_ : 0; }

bool PacketWriter::add(std::uint32_t delta, const std::uint8_t* bytes, std::size_t length) {
  if (delta > kMaxDelta) delta = kMaxDelta;
  const bool first = listLength_ == 0;
  // A first command at delta 0 writes no delta, and finish() leaves flag 0x20 clear to say so.
  // Later commands need at least one byte, 0x00, since the reader expects a delta there.
  const std::size_t deltaLength = first && delta == 0 ? 0 : deltaBytes(delta);
  // Alone in its packet, a command may fill the whole list: a system
  // exclusive message up to that length goes whole, which receivers that
  // do not put segments together take too.
  const std::size_t limit = first ? kMaxListBytes : kListBudget;
  if (listLength_ + deltaLength + length > limit || length == 0) return false;
  std::uint8_t* at = buffer_ + kListStart + listLength_;
  // Writes seven bits at a time, highest first: a delta of 300 becomes 0x82 0x2C.
  for (std::size_t i = deltaLength; i > 0; --i) {
    *at++ = static_cast<std::uint8_t>(((delta >> (7 * (i - 1))) & 0x7F) | (i > 1 ? 0x80 : 0));
  }
  std::memcpy(at, bytes, length);
  listLength_ += deltaLength + length;
  if (first) firstHasDelta_ = deltaLength > 0;
  return true;
}

const std::uint8_t* PacketWriter::finish(const std::uint8_t* journal, std::size_t journalLength, std::size_t& length) {
  // A journal that does not fit is left out and the packet still goes. The buffer keeps 9216 bytes
  // beyond the longest list, and SendJournal::write() produces at most 8963, so its journals fit.
  if (journalLength > sizeof buffer_ - kListStart - listLength_) journalLength = 0;
  const bool hasJournal = journal != nullptr && journalLength > 0;
  std::uint8_t flags = static_cast<std::uint8_t>((hasJournal ? 0x40 : 0) | (firstHasDelta_ ? 0x20 : 0));
  std::size_t start;
  if (listLength_ <= 15) {
    // The short header: the list moves up one byte.
    start = 13;
    // add() laid the list behind a two-byte header, while up to 15 bytes need only one. Source and
    // target overlap, hence memmove.
    std::memmove(buffer_ + start, buffer_ + kListStart, listLength_);
    buffer_[12] = static_cast<std::uint8_t>(flags | listLength_);
  } else {
    start = kListStart;
    buffer_[12] = static_cast<std::uint8_t>(0x80 | flags | (listLength_ >> 8));
    buffer_[13] = static_cast<std::uint8_t>(listLength_);
  }
  // The marker bit says the list is not empty.
  buffer_[1] = static_cast<std::uint8_t>(kPayloadType | (listLength_ > 0 ? 0x80 : 0));
  std::size_t total = start + listLength_;
  if (hasJournal) {
    std::memcpy(buffer_ + total, journal, journalLength);
    total += journalLength;
  }
  length = total;
  // Points into the writer's own buffer, so the packet must be sent or copied before the next
  // begin() overwrites it.
  return buffer_;
}

}  // namespace korvel::network
