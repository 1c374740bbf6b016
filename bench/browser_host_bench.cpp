// The browser host's share of every tick on the program's main loop: the
// tick text turned into UTF-8 once and handed to the server's thread for
// each page that said "ready". A 64-port tick with a full monitor log is
// about 100 kB; one without traffic about 25 kB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command_dispatch.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/text.h"
#include "shell/webhost/browser_host.h"
#include "shell/webhost/web_server.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

namespace korvel {
namespace {

std::u16string sampleTick(std::size_t bytes) {
  std::u16string tick = u"{\"type\":\"tick\",\"ports\":[";
  while (tick.size() < bytes) tick += u"{\"id\":1,\"name\":\"A port name\",\"ch\":[999999,999999,999999]},";
  tick += u"]}";
  return tick;
}

void BM_TickToReadyPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::size_t bytes = static_cast<std::size_t>(state.range(1));
  korvel::sim::TempDir dir;
  const std::string token(32, 'b');
  webhost::WebServer server({0, dir.path().string(), token});
  std::string error;
  if (!server.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Engine engine;
  EngineWorker worker;
  bool quit = false;
  webhost::BrowserHost host(server, [&quit] { quit = true; });
  const CommandContext context{engine, worker, host};
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  std::vector<std::unique_ptr<korvel::sim::WebClient>> clients;
  const std::atomic<bool> stop{false};
  for (int i = 0; i < pages; ++i) {
    clients.push_back(std::make_unique<korvel::sim::WebClient>(
        server.port(), korvel::sim::Handshake{"", origin, "/ws?token=" + token}));
    clients.back()->send(R"({"cmd":"ready"})");
    host.dispatchUntil(context, std::chrono::steady_clock::now() + std::chrono::milliseconds(200), stop);
  }
  if (pages > 0 && !host.pageExists()) {
    state.SkipWithError("the pages did not get ready");
    return;
  }
  const std::u16string tick = sampleTick(bytes);
  for (auto _ : state) host.postToPage(tick);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(tick.size()));
}
BENCHMARK(BM_TickToReadyPages)->Args({1, 25000})->Args({4, 25000})->Args({1, 100000})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
