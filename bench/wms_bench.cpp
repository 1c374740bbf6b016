// The Windows MIDI Services engine's per-message work: converting what the
// service delivers to MIDI 1.0, and encoding what Korvel sends as UMP.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/ump_codec.h"
#include "portengines/wms/wms_port.h"

namespace {

using korvel::PortHandle;

std::uint64_t receivedBytes = 0;

void KORVEL_WINAPI countBytes(PortHandle, const std::uint8_t*, std::uint32_t length, void*) { receivedBytes += length; }

// Types 1, 2, 3 and 4 in turn: clock, note on, a complete 4-byte system
// exclusive packet, a MIDI 2.0 control change.
std::vector<std::uint32_t> mixedBuffer(int groups) {
  std::vector<std::uint32_t> words;
  for (int i = 0; i < groups; ++i) {
    const std::uint32_t n = static_cast<std::uint32_t>(i) & 0x7F;
    words.push_back(0x10F80000);
    words.push_back(0x20900040 | (n << 8));
    words.push_back(0x30047E01);
    words.push_back(0x02030000);
    words.push_back(0x40B00700 | ((n & 0xF) << 16));
    words.push_back(0x80000000);
  }
  return words;
}

void BM_UmpToMidi1Mixed(benchmark::State& state) {
  korvel::wms::WPort port(u"Bench", countBytes, nullptr, 65535);
  const int groups = 256;
  const std::vector<std::uint32_t> words = mixedBuffer(groups);
  for (auto _ : state) {
    port.onServiceMessages(0, words.data(), static_cast<std::uint32_t>(words.size() * 4), 0, 0);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(receivedBytes);
  state.SetItemsProcessed(state.iterations() * groups * 4);
}
BENCHMARK(BM_UmpToMidi1Mixed);

struct Message {
  std::uint8_t bytes[8];
  std::uint32_t length;
};

void BM_SendUmpEncoding(benchmark::State& state) {
  // Not constant, so the encoding cannot be worked out at compile time.
  static Message messages[] = {
      {{0x90, 0x3C, 0x64}, 3}, {{0xB0, 0x07, 0x40}, 3},
      {{0xC1, 0x05}, 2},       {{0xF8}, 1},
      {{0xE0, 0x00, 0x40}, 3}, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 6},
  };
  const int count = sizeof messages / sizeof messages[0];
  for (auto _ : state) {
    benchmark::ClobberMemory();
    std::uint32_t sum = 0;
    for (const Message& m : messages) {
      korvel::forEachUmpPacket(m.bytes, m.length, [&](const std::uint32_t* words, int n) {
        for (int i = 0; i < n; ++i) sum += words[i];
      });
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SendUmpEncoding);

}  // namespace
