#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "portengines/driver/driver_port.h"
#include "portengines/driver/stream_parser.h"

namespace {

using korvel::driver::DriverPort;

struct Tally {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
};

void KORVEL_WINAPI count(korvel::PortHandle, const std::uint8_t*, std::uint32_t length, void* context) {
  auto* t = static_cast<Tally*>(context);
  ++t->messages;
  t->bytes += length;
}

// What a busy port carries: notes and controllers, some under running
// status, clock bytes in between and inside other messages, and system
// exclusive dumps of 16 to 4096 bytes.
std::vector<std::uint8_t> mixedStream(std::size_t size, bool withSysex = true) {
  std::vector<std::uint8_t> s;
  s.reserve(size + 8192);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  while (s.size() < size) {
    const std::uint32_t pick = next() % 100;
    if (pick < 40) {
      s.push_back(static_cast<std::uint8_t>(0x90 | (next() & 0x0F)));
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
      if (next() % 8 == 0) s.push_back(0xF8);
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
    } else if (pick < 70) {
      // Running status: data pairs without their status byte.
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
    } else if (pick < 80) {
      s.push_back(static_cast<std::uint8_t>(0xC0 | (next() & 0x0F)));
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
    } else if (pick < 92) {
      s.push_back(0xF8);
    } else if (pick < 97) {
      s.push_back(static_cast<std::uint8_t>(0xB0 | (next() & 0x0F)));
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
      s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
    } else if (withSysex) {
      const std::size_t length = 16 + next() % (4096 - 16 + 1);
      s.push_back(0xF0);
      for (std::size_t i = 2; i < length; ++i) {
        if (next() % 512 == 0) s.push_back(0xF8);
        s.push_back(static_cast<std::uint8_t>(next() & 0x7F));
      }
      s.push_back(0xF7);
    }
  }
  return s;
}

void BM_FeedMixedStream(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = mixedStream(4u << 20, state.range(0) != 0);
  Tally tally;
  DriverPort port(65535);
  port.callback = count;
  port.context = &tally;
  // The driver hands the stream over in reads of up to 16384 bytes.
  constexpr std::size_t kRead = 16384;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      const std::size_t n = stream.size() - at < kRead ? stream.size() - at : kRead;
      korvel::driver::feed(port.parser, stream.data() + at, n, port);
    }
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(tally.messages), benchmark::Counter::kIsRate);
}
// Argument 1: with system exclusive dumps; 0: channel and real-time bytes only,
// where the callback per message dominates.
BENCHMARK(BM_FeedMixedStream)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
