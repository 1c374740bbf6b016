// The JACK port engine: one JACK client named "Korvel" (or the name the
// program asks for, see setPortEngineClientName) holds a pair of MIDI ports
// per Korvel port, and a private input port per watched hardware input.
// JACK's process thread is the delivery thread: each cycle it writes out
// what other threads queued, then hands every event of every input port to
// the core, and what the core sends back during that call goes into the
// output buffers of the same cycle.
//
// Real-time rules of the process callback: no heap allocation, no file or
// console output, no lock of this engine. The port table reaches it as an
// immutable snapshot that the worker swaps and frees only once no cycle can
// still be reading it.
//
// A server that shuts down (or is killed) gives every open port its lost
// report; the engine's watch thread then looks for a server twice a second
// and, once one answers, opens a new client, so that the core's reopen
// finds the engine serving again. Watched inputs are the engine's own to
// keep: it watches them again through the new client, and connects a watch
// again whenever its input comes back.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "portengines/jack/jack_library.h"
#include "portengines/jack/jack_port.h"
#include "portengines/jack/jack_receive.h"
#include "portengines/port_engine.h"

namespace korvel {

// The engine table's JACK row: the probe (libjack loads and a JACK server
// answers without Korvel starting one), the process-wide engine and the
// texts of its own codes. The Windows build has no JACK engine
// (jack_port_engine_win.cpp), and the table leaves the row out there.
extern const bool kJackInBuild;
bool jackProbe();
PortEngine& jackEngine();
std::u16string jackErrorText(std::uint32_t code, std::u16string_view name);

// Why no engine could start, in the build whose engine is JACK.
inline constexpr std::u16string_view kNoJackServerText =
    u"No JACK server is running. Start JACK or PipeWire, then start Korvel again.";

}  // namespace korvel

namespace korvel::jack {

inline constexpr char kClientName[] = "Korvel";
// How long a close waits for the cycle that empties the port's output.
inline constexpr int kEmptyingCycleWaitMs = 500;

// How long the process callback took, cycle by cycle, in microseconds.
struct CycleTimes {
  static constexpr std::size_t kBuckets =
      4000;  // 0..3999 µs (a cycle of 128 frames at 48 kHz is 2667); the last one holds everything above
  std::array<std::uint64_t, kBuckets> counts{};
  std::uint64_t cycles = 0;
  // The smallest time within which `fraction` of the cycles ended.
  std::uint32_t percentile(double fraction) const;
};

class JackPortEngine final : public PortEngine {
 public:
  explicit JackPortEngine(JackLibrary& library);
  // Closes the client; the watch thread ends first.
  ~JackPortEngine() override;

  // Loads the library and connects to a running server (never starting one).
  // True when the engine can make ports now.
  bool probe();

  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) override;
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;
  bool rename(PortHandle handle, const char16_t* name) override;
  bool serving() override { return clientAlive_.load(std::memory_order_acquire); }
  // Closes the client, and every port still open with it.
  void release() override;

  // The server's physical MIDI outputs: hardware behind JACK's or
  // PipeWire's ALSA bridge, a2j's ports.
  std::u16string_view inputTransport() override { return u"JACK"; }
  std::vector<std::u16string> inputNames() override;
  PortHandle watchInput(const char16_t* name, PortReceiveCallback callback, void* context) override;
  void unwatchInput(PortHandle handle) override;
  PortEngineFacts facts() override;

  // The full JACK names of a port's input and output ("Korvel:Loop A");
  // empty for no port.
  std::string inputPortName(PortHandle handle);
  std::string outputPortName(PortHandle handle);

  // Measurements of the process callback since the last reset.
  CycleTimes cycleTimes() const;
  void resetCycleTimes();

  // True on JACK's process thread while this engine's callback runs there.
  static bool inProcessCycle();

 private:
  // One watched hardware input: a private input port connected to it.
  struct JackInput {
    Port* port = nullptr;  // of the client of `generation`
    PortReceiveCallback callback = nullptr;
    void* context = nullptr;
    std::uint64_t generation = 0;
    std::string source;  // the full name of the watched port
    std::string name;    // the private port's short name
  };

  struct PortTable {
    std::vector<JackPort*> ports;
    // Ports on their way out: each cycle only empties what their outputs
    // still hold, so nobody reads the last cycle's messages again.
    std::vector<JackPort*> retiring;
    std::vector<JackInput*> inputs;
  };

  static int process(Frames frames, void* arg);
  static void serverShutdown(Status code, const char* reason, void* arg);
  int runCycle(Frames frames);
  // Process thread only: the port's output buffer in this cycle, fetched and
  // cleared at its first use.
  void* outputBuffer(JackPort& port);

  // Caller holds lock_.
  bool connectLocked();
  // Opens the client under the asked name, or the one JACK picks when a
  // client of another program has it.
  Client* openClientLocked();
  // A new client's private ports for the watched inputs, and the
  // connections of those whose input is there.
  void registerInputsLocked();
  void connectInputsLocked();
  bool registerInputLocked(JackInput& input);
  // Waits (bounded) until a cycle that read the table now published ended.
  void waitForOneCycle();
  // After the server went away: the lost reports, then the old client closed.
  void retireDeadClientLocked();
  // Closes the client (its threads end) and drops the table it read.
  void closeClientLocked();
  void publishLocked();
  void waitForCycleEnd();
  std::string fullName(const std::string& shortName) const;

  void watch();
  void stopWatching();

  // JACK2's library walks the client's own list of ports on its
  // notification thread in every latency pass, which follows each change of
  // the graph by about a cycle, and takes nothing that keeps an unregister on
  // another thread from freeing the entry it stands on. So an unregister
  // waits until the graph is quiet: every change announced has had its pass,
  // which the graph-order news ends. Only unregisters: a register adds at the
  // end of the list and frees nothing.
  static int graphOrdered(void* arg);
  static void portRegistered(PortId port, int registered, void* arg);
  static void portConnected(PortId a, PortId b, int connected, void* arg);
  static void clientRegistered(const char* name, int registered, void* arg);
  static int xrun(void* arg);
  static int bufferSizeChanged(Frames frames, void* arg);
  static int sampleRateChanged(Frames frames, void* arg);
  // A change announced (busy) or its pass over (not).
  void graphNews(bool busy);
  void waitForQuietGraph();
  // Caller holds lock_.
  void unregisterLocked(Port* port);

  JackLibrary& library_;

  // Taken by the worker's operations and the watch thread; never by the
  // process callback.
  std::mutex lock_;
  Client* client_ = nullptr;
  std::string clientName_;
  std::uint64_t generation_ = 0;
  std::vector<std::unique_ptr<JackPort>> ports_;
  std::vector<std::unique_ptr<JackInput>> inputs_;
  std::uint64_t inputSerial_ = 0;
  // Set by release(): the watch opens no client until a probe or a create.
  bool released_ = false;

  // What facts() tells; the texts under their own lock, so that the page's
  // tick never waits on a worker call into the server.
  std::mutex factsLock_;
  std::string serverName_;
  std::string factsClientName_;
  std::atomic<std::uint32_t> sampleRate_{0};
  std::atomic<std::uint32_t> bufferFrames_{0};
  std::atomic<std::uint64_t> xruns_{0};

  std::atomic<bool> clientAlive_{false};
  std::atomic<const PortTable*> table_{nullptr};
  // Set by the process callback around each cycle; the worker reads them to
  // know when a table it replaced is out of use.
  std::atomic<bool> inCycle_{false};
  std::atomic<std::uint64_t> cyclesEnded_{0};

  // Process thread only.
  std::uint64_t cycleNumber_ = 0;
  Frames eventTime_ = 0;
  Frames frames_ = 0;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::unique_ptr<std::uint8_t[]> assembly_;
  std::int64_t frequency_;
  std::array<std::atomic<std::uint64_t>, CycleTimes::kBuckets> cycleCounts_{};

  // Whether the graph is quiet; set from the library's notification thread,
  // which must never wait on lock_ (the server waits on it while it handles
  // the worker's requests).
  std::mutex graphLock_;
  std::condition_variable graphQuiet_;
  bool graphBusy_ = false;

  // The watch thread and what wakes it.
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  std::atomic<bool> serverGone_{false};
  // A port came or went: a watched input may be back.
  std::atomic<bool> portsChanged_{false};
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace korvel::jack
