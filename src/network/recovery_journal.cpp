/*
 * Stamps per-channel MIDI state with packet numbers, packs the unconfirmed part into bytes, and on
 * the other side parses such bytes and plays the differences. When sending, record() stamps,
 * confirm() raises the checkpoint and write() includes just what is stamped above it. When
 * receiving, readJournal() leaves pointers into the packet and repair() compares them with the
 * state apply() has gathered, so the packet bytes must stay in place until repair() returns.
 * write() and readJournal() have to agree on chapter order and on how counts are stored.
 */
#include "network/recovery_journal.h"

namespace korvel::network {

namespace {

// A note-on older than this is not worth playing late after a loss: the
// journal still carries it, but without the recommendation to play it.
constexpr std::uint64_t kPlayLateUs = 100000;

constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

}  // namespace

// Places a 16-bit number near the highest one seen. With last_ at 0x1FFFE, wire 0x0001 first gives
// 0x10001, which is more than 0x8000 behind, so it becomes 0x20001.
std::uint32_t SequenceExtender::extend(std::uint16_t wire) {
  std::uint32_t c = (last_ & 0xFFFF0000u) | wire;
  if (c + 0x8000u < last_) {
    c += 0x10000u;
  } else if (c > last_ + 0x8000u && c >= 0x20000u) {
    // The reverse case, a late packet from before the wrap: with last_ at 0x20001, wire 0xFFFE
    // gives 0x2FFFE and comes back as 0x1FFFE. The 0x20000 bound keeps results from dropping below
    // 0x10000.
    c -= 0x10000u;
  }
  if (c > last_) last_ = c;
  return c;
}

// Puts the checkpoint just before the first packet, so what is recorded from `first` on counts as
// unconfirmed, while untouched entries, stamped 0, do not. `first` must be at least 1, or the
// subtraction wraps and no stamp can exceed the checkpoint.
void SendJournal::reset(std::uint32_t first) {
  channels_ = {};
  checkpoint_ = first - 1;
}

void SendJournal::record(std::uint32_t packet, const std::uint8_t* m, std::size_t length, std::uint64_t timeUs) {
  if (length == 0 || m[0] < 0x80 || m[0] >= 0xF0) return;
  Channel& c = channels_[m[0] & 0x0F];
  const std::uint8_t kind = m[0] & 0xF0;
  const std::uint8_t d1 = length > 1 ? m[1] & 0x7F : 0;
  const std::uint8_t d2 = length > 2 ? m[2] & 0x7F : 0;
  switch (kind) {
    case 0x80:
    case 0x90:
      if (length < 3) return;
      c.velocity[d1] = kind == 0x90 ? d2 : 0;
      c.noteChanged[d1] = packet;
      c.noteOnUs[d1] = timeUs;
      break;
    case 0xB0:
      if (length < 3) return;
      c.controller[d1] = d2;
      c.controllerChanged[d1] = packet;
      if (d1 == kAllSoundOff || d1 == kAllNotesOff) {
        for (int n = 0; n < 128; ++n) {
          // Notes already off keep their old stamp and do not return to the journal as fresh
          // note-offs. The silenced ones need a new stamp: repair() skips a controller whose value
          // it already holds, and then the off bits are what ends them.
          if (c.velocity[n] == 0) continue;
          c.velocity[n] = 0;
          c.noteChanged[n] = packet;
        }
      }
      break;
    case 0xC0:
      if (length < 2) return;
      c.program = d1;
      c.programChanged = packet;
      break;
    case 0xE0:
      if (length < 3) return;
      c.bendLsb = d1;
      c.bendMsb = d2;
      c.bendChanged = packet;
      break;
    // Aftertouch (0xA0 and 0xD0) leaves before `changed` is set, so it does not cause a channel
    // entry without chapters.
    default: return;
  }
  c.changed = packet;
}

// A late or repeated confirmation with a lower number is ignored; going back would put confirmed
// state into the journal again.
void SendJournal::confirm(std::uint32_t packet) {
  if (packet > checkpoint_) checkpoint_ = packet;
}

// Demands the worst-case capacity up front, so the writes below need no checks of their own. One
// channel takes at most 535 bytes: 3 of header, 3 for P, 257 for C, 2 for W and 270 for N, within
// the 560 that kMaxBytes reserves.
std::size_t SendJournal::write(std::uint8_t* out, std::size_t capacity, std::uint64_t nowUs) const {
  if (capacity < kMaxBytes) return 0;
  std::size_t pos = 3;
  int written = 0;
  for (int ch = 0; ch < 16; ++ch) {
    const Channel& c = channels_[ch];
    if (c.changed <= checkpoint_) continue;
    const std::size_t start = pos;
    pos += 3;
    std::uint8_t chapters = 0;
    if (c.programChanged > checkpoint_) {
      chapters |= 0x80;  // P
      out[pos++] = c.program;
      out[pos++] = 0;  // no bank select carried here: chapter C has it
      out[pos++] = 0;
    }
    std::size_t controllers = 0;
    for (int n = 0; n < 128; ++n) controllers += c.controllerChanged[n] > checkpoint_ ? 1 : 0;
    if (controllers > 0) {
      chapters |= 0x40;  // C
      out[pos++] = static_cast<std::uint8_t>(controllers - 1);
      for (int n = 0; n < 128; ++n) {
        if (c.controllerChanged[n] <= checkpoint_) continue;
        out[pos++] = static_cast<std::uint8_t>(n);
        out[pos++] = c.controller[n];
      }
    }
    if (c.bendChanged > checkpoint_) {
      chapters |= 0x10;  // W
      out[pos++] = c.bendLsb;
      out[pos++] = c.bendMsb;
    }
    std::size_t logs = 0;
    int low = 16, high = -1;
    for (int n = 0; n < 128; ++n) {
      if (c.noteChanged[n] <= checkpoint_) continue;
      if (c.velocity[n] != 0) {
        ++logs;
      } else {
        if (n / 8 < low) low = n / 8;
        if (n / 8 > high) high = n / 8;
      }
    }
    if (logs > 0 || high >= 0) {
      chapters |= 0x08;  // N
      const std::size_t header = pos;
      pos += 2;
      for (int n = 0; n < 128; ++n) {
        if (c.noteChanged[n] <= checkpoint_ || c.velocity[n] == 0) continue;
        // A note-on 99999 microseconds old still gets the bit; one that is 100000 old does not.
        const bool playLate = nowUs - c.noteOnUs[n] < kPlayLateUs;
        out[pos++] = static_cast<std::uint8_t>(n);
        out[pos++] = static_cast<std::uint8_t>((playLate ? 0x80 : 0) | c.velocity[n]);
      }
      std::uint8_t lowField, highField;
      if (high < 0) {
        // No off-bit octets: low above high. 15 over 0 would mean 128 logs.
        lowField = logs == 128 ? 15 : 1;
        highField = 0;
      } else {
        lowField = static_cast<std::uint8_t>(low);
        highField = static_cast<std::uint8_t>(high);
        // The highest bit is the lowest note: note 60 is bit 4 of octet 7, written as 0x08. Octets
        // inside the range with nothing off go out as 0, because the reader counts from low.
        for (int octet = low; octet <= high; ++octet) {
          std::uint8_t bits = 0;
          for (int b = 0; b < 8; ++b) {
            const int n = octet * 8 + b;
            if (c.noteChanged[n] > checkpoint_ && c.velocity[n] == 0) bits |= static_cast<std::uint8_t>(0x80 >> b);
          }
          out[pos++] = bits;
        }
      }
      // The count has seven bits, so 128 goes out as 127, and the 15 over 0 pair tells it from a
      // real 127.
      out[header] = static_cast<std::uint8_t>(logs == 128 ? 127 : logs);
      out[header + 1] = static_cast<std::uint8_t>((lowField << 4) | highField);
    }
    // The length includes the channel's own header and has ten bits, two of them in the first
    // byte: channel 9 with 300 bytes starts 0x49, 0x2C.
    const std::size_t length = pos - start;
    out[start] = static_cast<std::uint8_t>((ch << 3) | (length >> 8));
    out[start + 1] = static_cast<std::uint8_t>(length);
    out[start + 2] = chapters;
    ++written;
  }
  const std::uint16_t checkpoint = static_cast<std::uint16_t>(checkpoint_);
  out[0] = written > 0 ? static_cast<std::uint8_t>(0x20 | (written - 1)) : 0;  // A and TOTCHAN
  out[1] = static_cast<std::uint8_t>(checkpoint >> 8);
  out[2] = static_cast<std::uint8_t>(checkpoint);
  return pos;
}

// Sets channelCount only after every channel has parsed, so after an error it is 0 even if some
// channels were already filled in.
PacketError readJournal(const std::uint8_t* data, std::size_t length, JournalContents& out) {
  out = JournalContents{};
  if (length < 3) return PacketError::BadJournal;
  const bool system = (data[0] & 0x40) != 0;
  const bool channels = (data[0] & 0x20) != 0;
  out.checkpoint = static_cast<std::uint16_t>((data[1] << 8) | data[2]);
  std::size_t pos = 3;
  if (system) {
    if (length - pos < 2) return PacketError::BadJournal;
    const std::size_t size = (std::size_t{static_cast<std::uint8_t>(data[pos] & 0x03)} << 8) | data[pos + 1];
    if (size < 2 || size > length - pos) return PacketError::BadJournal;
    pos += size;
  }
  if (!channels) return PacketError::None;
  const std::size_t count = (data[0] & 0x0F) + 1u;
  for (std::size_t i = 0; i < count; ++i) {
    if (length - pos < 3) return PacketError::BadJournal;
    const std::uint8_t* h = data + pos;
    const std::size_t size = (std::size_t{static_cast<std::uint8_t>(h[0] & 0x03)} << 8) | h[1];
    if (size < 3 || size > length - pos) return PacketError::BadJournal;
    ChannelChapters& c = out.channels[i];
    c.channel = (h[0] >> 3) & 0x0F;
    const std::uint8_t flags = h[2];
    const std::uint8_t* p = h + 3;
    const std::uint8_t* end = h + size;
    // Hands out the next n bytes, or null when too few remain. The limit is the channel's declared
    // size, not the packet's, so a chapter cannot run into the next channel. Taking zero bytes
    // succeeds with a non-null pointer.
    auto take = [&](std::size_t n) -> const std::uint8_t* {
      if (static_cast<std::size_t>(end - p) < n) return nullptr;
      const std::uint8_t* at = p;
      p += n;
      return at;
    };
    // Chapters lie in the order of their flag bits, 0x80 down to 0x01, so these tests must keep
    // that order, and unused chapters still have to be taken to reach the later ones.
    if ((flags & 0x80) != 0 && (c.program = take(3)) == nullptr) return PacketError::BadJournal;
    if ((flags & 0x40) != 0) {
      const std::uint8_t* head = take(1);
      if (head == nullptr) return PacketError::BadJournal;
      c.controllerCount = (head[0] & 0x7Fu) + 1u;
      if ((c.controllers = take(2 * c.controllerCount)) == nullptr) return PacketError::BadJournal;
    }
    if ((flags & 0x20) != 0) {  // M: skipped by its own length
      const std::uint8_t* head = take(2);
      if (head == nullptr) return PacketError::BadJournal;
      const std::size_t mSize = (std::size_t{static_cast<std::uint8_t>(head[0] & 0x03)} << 8) | head[1];
      if (mSize < 2 || take(mSize - 2) == nullptr) return PacketError::BadJournal;
    }
    if ((flags & 0x10) != 0 && (c.bend = take(2)) == nullptr) return PacketError::BadJournal;
    if ((flags & 0x08) != 0) {
      const std::uint8_t* head = take(2);
      if (head == nullptr) return PacketError::BadJournal;
      c.low = head[1] >> 4;
      c.high = head[1] & 0x0F;
      c.noteCount = head[0] & 0x7F;
      if (c.noteCount == 127 && c.low == 15 && c.high == 0) c.noteCount = 128;
      if ((c.noteLogs = take(2 * c.noteCount)) == nullptr) return PacketError::BadJournal;
      if (c.low <= c.high && (c.offBits = take(c.high - c.low + 1u)) == nullptr) return PacketError::BadJournal;
    }
    if ((flags & 0x04) != 0) {  // E
      const std::uint8_t* head = take(1);
      if (head == nullptr || take(2 * ((head[0] & 0x7Fu) + 1u)) == nullptr) return PacketError::BadJournal;
    }
    if ((flags & 0x02) != 0 && take(1) == nullptr) return PacketError::BadJournal;  // T
    if ((flags & 0x01) != 0) {                                                      // A
      const std::uint8_t* head = take(1);
      if (head == nullptr || take(2 * ((head[0] & 0x7Fu) + 1u)) == nullptr) return PacketError::BadJournal;
    }
    // Steps by the declared size rather than by `p`, so bytes left over after the last chapter do
    // not shift the next channel.
    pos += size;
  }
  out.channelCount = count;
  return PacketError::None;
}

// kUnknown is 0x80, which no 7-bit value equals, so the first journal value for a controller,
// program or bend counts as a difference and is played. Notes start out silent instead.
void ReceiveJournal::reset() {
  for (Channel& c : channels_) {
    c.velocity.fill(0);
    c.controller.fill(kUnknown);
    c.program = kUnknown;
    c.bendLsb = c.bendMsb = kUnknown;
  }
}

void ReceiveJournal::apply(const std::uint8_t* m, std::size_t length) {
  if (length == 0 || m[0] < 0x80 || m[0] >= 0xF0) return;
  Channel& c = channels_[m[0] & 0x0F];
  const std::uint8_t kind = m[0] & 0xF0;
  if (length < 2) return;
  const std::uint8_t d1 = m[1] & 0x7F;
  if (kind == 0xC0) {
    c.program = d1;
    return;
  }
  if (length < 3) return;
  const std::uint8_t d2 = m[2] & 0x7F;
  switch (kind) {
    case 0x80: c.velocity[d1] = 0; break;
    case 0x90: c.velocity[d1] = d2; break;
    case 0xB0:
      c.controller[d1] = d2;
      if (d1 == kAllSoundOff || d1 == kAllNotesOff) c.velocity.fill(0);
      break;
    case 0xE0:
      c.bendLsb = d1;
      c.bendMsb = d2;
      break;
    default: break;
  }
}

void ReceiveJournal::repair(const JournalContents& journal, Emit emit, void* context) {
  // Updates the state before emitting. `c` below refers to that same state, so later comparisons
  // see what was just played, and a controller value listed twice goes out once.
  auto play = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::size_t length) {
    const std::uint8_t m[3] = {a, b, c};
    apply(m, length);
    emit(context, m, length);
  };
  for (std::size_t i = 0; i < journal.channelCount; ++i) {
    const ChannelChapters& j = journal.channels[i];
    const Channel& c = channels_[j.channel];
    const auto ch = j.channel;
    // Controllers first: a bank select has to come before its program.
    for (std::size_t k = 0; k < j.controllerCount; ++k) {
      const std::uint8_t number = j.controllers[2 * k] & 0x7F;
      const std::uint8_t second = j.controllers[2 * k + 1];
      if ((second & 0x80) != 0) continue;  // a toggle or count, not a value
      if (c.controller[number] != second) play(static_cast<std::uint8_t>(0xB0 | ch), number, second, 3);
    }
    if (j.program != nullptr && c.program != (j.program[0] & 0x7F)) {
      play(static_cast<std::uint8_t>(0xC0 | ch), j.program[0] & 0x7F, 0, 2);
    }
    if (j.bend != nullptr) {
      const std::uint8_t lsb = j.bend[0] & 0x7F, msb = j.bend[1] & 0x7F;
      if (c.bendLsb != lsb || c.bendMsb != msb) play(static_cast<std::uint8_t>(0xE0 | ch), lsb, msb, 3);
    }
    if (j.offBits != nullptr) {
      for (std::uint8_t octet = j.low; octet <= j.high; ++octet) {
        const std::uint8_t bits = j.offBits[octet - j.low];
        for (int b = 0; b < 8; ++b) {
          const int note = octet * 8 + b;
          if ((bits & (0x80 >> b)) != 0 && note < 128 && c.velocity[note] != 0) {
            play(static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(note), 0, 3);
          }
        }
      }
    }
    // Notes come after the controllers because an all-notes-off among those would silence them
    // again.
    for (std::size_t k = 0; k < j.noteCount; ++k) {
      const std::uint8_t note = j.noteLogs[2 * k] & 0x7F;
      const std::uint8_t velocity = j.noteLogs[2 * k + 1] & 0x7F;
      const bool playLate = (j.noteLogs[2 * k + 1] & 0x80) != 0;
      // Starts a note only if it is silent here and the sender marked it as recent. An older
      // missed note stays silent, and one already sounding is not struck again, whatever its
      // velocity.
      if (playLate && velocity != 0 && c.velocity[note] == 0) {
        play(static_cast<std::uint8_t>(0x90 | ch), note, velocity, 3);
      }
    }
  }
}

}  // namespace korvel::network
