// The receive side of a port: UMP buffers from the service become MIDI 1.0
// messages for the core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portengines/wms/wms_port.h"
#include "sim/receive_recorder.h"

namespace korvel::wms {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// The port is built directly, without createWmsPort, and fed one buffer the way the service would
// do it. The length argument counts bytes, hence four per word. Recorder and port are new for each
// call, so an unfinished system exclusive message of one case cannot leak into the next.
std::vector<Bytes> receive(const Words& words, std::uint32_t maxSysex = 65535) {
  sim::ReceiveRecorder got;
  WPort port(u"Test", sim::ReceiveRecorder::callback, &got, maxSysex);
  port.onServiceMessages(0, words.data(), static_cast<std::uint32_t>(words.size() * 4), 0, 0);
  return got.messages();
}

struct Case {
  const char* what;
  Words words;
  std::vector<Bytes> messages;
};

// Type 1 and 2 packets take one word, type 4 takes two. MIDI 2.0 values are cut to their top bits:
// pressure 0x40000000 >> 25 gives 0x20, and the pitch bend centre 0x80000000 >> 18 gives 0x2000,
// sent as low byte 0x00 and high byte 0x40. A note on velocity of 0x0100 would shrink to 0, which
// MIDI 1.0 reads as a note off, so it must become 1; a note off keeps the 0.
TEST(UmpReceive, PacketsGiveTheirMidi1Messages) {
  // The skipped packets carry complete note words as payload. A reader that moved on by one word
  // instead of the packet's full length would deliver 0x20903C64 as an extra note, so only the
  // closing 0x20803C00 may appear.
  const Case cases[] = {
      {"note on", {0x20903C64}, {{0x90, 0x3C, 0x64}}},
      {"group is ignored", {0x22903C64}, {{0x90, 0x3C, 0x64}}},
      {"data bytes keep 7 bits", {0x2090BCE4}, {{0x90, 0x3C, 0x64}}},
      {"program change is 2 bytes", {0x20C00500}, {{0xC0, 0x05}}},
      {"channel pressure is 2 bytes", {0x20D17F00}, {{0xD1, 0x7F}}},
      {"clock is 1 byte", {0x10F80000}, {{0xF8}}},
      {"song position", {0x10F20102}, {{0xF2, 0x01, 0x02}}},
      {"time code", {0x10F10300}, {{0xF1, 0x03}}},
      {"song select", {0x10F30500}, {{0xF3, 0x05}}},
      {"status below 0x80 dropped", {0x20003C64, 0x10700000}, {}},
      {"lone F0 dropped, the end byte passes", {0x10F00102, 0x20F00000, 0x10F70000}, {{0xF7}}},
      {"MIDI 2.0 note on, velocity 0x0100 becomes 1", {0x40903C00, 0x01000000}, {{0x90, 0x3C, 0x01}}},
      {"MIDI 2.0 note on, velocity 0 stays 0", {0x40903C00, 0x00000000}, {{0x90, 0x3C, 0x00}}},
      {"MIDI 2.0 note on, full velocity", {0x40923C00, 0xFFFF0000}, {{0x92, 0x3C, 0x7F}}},
      {"MIDI 2.0 note off, velocity 0x0100 stays 0", {0x40803C00, 0x01000000}, {{0x80, 0x3C, 0x00}}},
      {"MIDI 2.0 poly pressure", {0x40A13C00, 0x40000000}, {{0xA1, 0x3C, 0x20}}},
      {"MIDI 2.0 control change", {0x40B50740, 0x80000000}, {{0xB5, 0x07, 0x40}}},
      {"MIDI 2.0 program change ignores bank", {0x40C00001, 0x05008081}, {{0xC0, 0x05}}},
      {"MIDI 2.0 channel pressure", {0x40D30000, 0xFE000000}, {{0xD3, 0x7F}}},
      {"MIDI 2.0 pitch bend centre", {0x40E00000, 0x80000000}, {{0xE0, 0x00, 0x40}}},
      {"MIDI 2.0 pitch bend top 14 bits", {0x40E00000, 0xFFFFFFFF}, {{0xE0, 0x7F, 0x7F}}},
      {"MIDI 2.0 other opcodes dropped", {0x40203C00, 0x80000000, 0x40F03C00, 0x80000000}, {}},
      {"utility dropped", {0x00100000}, {}},
      {"4-word packet skipped whole",
       {0x50000000, 0x20903C64, 0x20903C64, 0x20903C64, 0x20803C00},
       {{0x80, 0x3C, 0x00}}},
      {"3-word packet skipped whole", {0xB0000000, 0x20903C64, 0x20903C64, 0x20803C00}, {{0x80, 0x3C, 0x00}}},
      {"2-word unsupported packet skipped whole", {0x80000000, 0x20903C64, 0x20803C00}, {{0x80, 0x3C, 0x00}}},
      {"cut packet at the end ignored", {0x20903C64, 0x40903C00}, {{0x90, 0x3C, 0x64}}},
      {"order kept", {0x20903C64, 0x10F80000, 0x40803C00, 0}, {{0x90, 0x3C, 0x64}, {0xF8}, {0x80, 0x3C, 0x00}}},
  };
  for (const Case& c : cases) EXPECT_EQ(receive(c.words), c.messages) << c.what;
}

TEST(UmpReceive, PartialWordAndNullBufferGiveNothingMore) {
  sim::ReceiveRecorder got;
  WPort port(u"Test", sim::ReceiveRecorder::callback, &got, 65535);
  const std::uint32_t words[2] = {0x20903C64, 0x20803C00};
  // 7 bytes hold one whole word only.
  port.onServiceMessages(0, words, 7, 0, 0);
  // The length is not zero here, so the port must look at the pointer before it reads.
  port.onServiceMessages(0, nullptr, 8, 0, 0);
  EXPECT_EQ(got.messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
}

// A type 3 packet: form, count and up to six bytes.
Words sx(std::uint32_t form, const Bytes& b, std::uint32_t count = 0xFF) {
  std::uint8_t d[6] = {0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < b.size() && i < 6; ++i) d[i] = b[i];
  // 0xFF asks for the real byte count; it cannot clash with a packet's own count, which has only
  // four bits. A case can pass 0xF to claim more bytes than the packet holds.
  const std::uint32_t c = count == 0xFF ? static_cast<std::uint32_t>(b.size()) : count;
  // Form 1 with the bytes 1 to 6 gives 0x30160102, 0x03040506.
  return {0x30000000u | (form << 20) | (c << 16) | (std::uint32_t{d[0]} << 8) | d[1],
          (std::uint32_t{d[2]} << 24) | (std::uint32_t{d[3]} << 16) | (std::uint32_t{d[4]} << 8) | d[5]};
}

Words join(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes sysex(const Bytes& data) {
  Bytes out(data.size() + 2);
  out.front() = 0xF0;
  for (std::size_t i = 0; i < data.size(); ++i) out[i + 1] = data[i];
  out.back() = 0xF7;
  return out;
}

struct SysexCase {
  const char* what;
  Words words;
  std::uint32_t maxSysex;
  std::vector<Bytes> messages;
};

// The limit counts F0 and F7: 6 + 6 + 2 data bytes make 16 and pass, while one more makes 17 and
// the whole message is dropped, not shortened. A limit of 4 is raised to 16, so six data bytes, 8
// in all, still pass. A clock between two packets goes out at once, ahead of the message it
// interrupts, and leaves the reassembly intact.
TEST(UmpReceive, SystemExclusiveReassembly) {
  const Bytes six{1, 2, 3, 4, 5, 6};
  const Bytes seven{7, 8, 9, 10, 11, 12};
  const SysexCase cases[] = {
      {"start, continue, end",
       join({sx(1, six), sx(2, seven), sx(3, {13})}),
       65535,
       {sysex({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})}},
      {"complete packet", sx(0, {0x7E, 0x7F}), 65535, {sysex({0x7E, 0x7F})}},
      {"empty complete packet", sx(0, {}), 65535, {{0xF0, 0xF7}}},
      {"continue without start dropped", join({sx(2, six), sx(3, six)}), 65535, {}},
      {"end without start dropped", sx(3, six), 65535, {}},
      {"bytes keep 7 bits", sx(0, {0x81, 0xFF}), 65535, {sysex({0x01, 0x7F})}},
      {"count above 6 uses six", sx(0, six, 0xF), 65535, {sysex(six)}},
      {"a new start drops the unfinished one", join({sx(1, six), sx(1, {1}), sx(3, {2})}), 65535, {sysex({1, 2})}},
      {"forms 4 to 15 deliver nothing", join({sx(1, six), sx(4, {1}), sx(15, {2})}), 65535, {}},
      {"exactly maxSysex delivered",
       join({sx(1, six), sx(2, six), sx(3, {1, 2})}),
       16,
       {sysex({1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2})}},
      {"one byte over maxSysex dropped whole", join({sx(1, six), sx(2, six), sx(3, {1, 2, 3})}), 16, {}},
      {"the next message after a dropped one comes through",
       join({sx(1, six), sx(2, six), sx(3, six), sx(0, {9})}),
       16,
       {sysex({9})}},
      {"maxSysex below 16 counts as 16", sx(0, six), 4, {sysex(six)}},
      {"other messages between the packets",
       join({sx(1, {1}), {0x10F80000}, sx(3, {2})}),
       65535,
       {{0xF8}, sysex({1, 2})}},
  };
  for (const SysexCase& c : cases) EXPECT_EQ(receive(c.words, c.maxSysex), c.messages) << c.what;
}

// The collected bytes must live in the port, not in one call: each call here brings 8 bytes, which
// is a single two-word packet.
TEST(UmpReceive, ReassemblySpansServiceCalls) {
  sim::ReceiveRecorder got;
  WPort port(u"Test", sim::ReceiveRecorder::callback, &got, 65535);
  const Words first = sx(1, {1, 2, 3, 4, 5, 6});
  const Words last = sx(3, {7});
  port.onServiceMessages(0, first.data(), 8, 0, 0);
  EXPECT_TRUE(got.messages().empty());
  port.onServiceMessages(0, last.data(), 8, 0, 0);
  EXPECT_EQ(got.messages(), (std::vector<Bytes>{sysex({1, 2, 3, 4, 5, 6, 7})}));
}

// Only the flag is set, with no real close, so the test pins the check inside the receive path;
// the same word gives a note on an open port.
TEST(UmpReceive, ClosingPortDeliversNothing) {
  sim::ReceiveRecorder got;
  WPort port(u"Test", sim::ReceiveRecorder::callback, &got, 65535);
  port.closing = true;
  const std::uint32_t word = 0x20903C64;
  port.onServiceMessages(0, &word, 4, 0, 0);
  EXPECT_TRUE(got.messages().empty());
}

// No message is delivered, so the null context is never used. Both accepted identifiers must yield
// the same pointer, and a refused one must clear the output, which still holds the port's address
// from the call before.
TEST(UmpReceive, AnswersOnlyItsOwnInterfaces) {
  WPort port(u"Test", sim::ReceiveRecorder::callback, nullptr, 65535);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(port.QueryInterface(kIidMidiCallback, &out), platform::kSOk);
  EXPECT_EQ(out, static_cast<IMidiCallback*>(&port));
  EXPECT_EQ(port.QueryInterface(platform::kIidUnknown, &out), platform::kSOk);
  EXPECT_EQ(out, static_cast<IMidiCallback*>(&port));
  EXPECT_EQ(port.QueryInterface(kIidMidiTransport, &out), platform::kENoInterface);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace korvel::wms
