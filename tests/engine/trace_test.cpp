/*
 * Points KORVEL_TRACE at a file in a temporary directory, drives the engine or a worker, then
 * reads the file back line by line. A line carries the tick, the thread id in brackets and a text.
 * Whether to trace is decided at the first trace call and then kept, so each test sets the
 * variable before anything traces.
 */
#include "engine/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/engine_worker.h"
#include "platform/threads.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Trace : public EngineTest {
 protected:
  // The decision is kept outside the fixture, so it is cleared on both sides of a test: an earlier
  // test can't affect this one, nor this one a later.
  Trace() { forgetTraceDecision(); }
  ~Trace() override { forgetTraceDecision(); }
  sim::TempDir dir;
};

TEST_F(Trace, OpeningAPortOnTheWorkerWritesThreeLines) {
  env.env.set(u"KORVEL_TRACE", dir.file("trace.txt"));
  ASSERT_TRUE(engine->startEngine());
  const auto startTick = time.clock.tickMs();
  std::uint32_t workerThread = 0;
  {
    // The worker is gone at the end of this block, and the reads below count on its posted job
    // having finished by then.
    EngineWorker worker;
    worker.post([&] {
      workerThread = platform::currentThreadId();
      // Moves the simulated clock so the job's lines differ from the start line: with a start tick
      // of 1000, they carry 1005.
      time.clock.advanceMs(5);
      add(u"Piano");
    });
  }
  const auto lines = linesOf(dir.path() / "trace.txt");
  // One line from starting the engine, then three from opening the port.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::to_string(startTick) + " [" + std::to_string(platform::currentThreadId()) +
                          "] start: VX Korvel driver");
  const char* texts[] = {"open: name check", "open: create port", "open: live"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i + 1], std::to_string(startTick + 5) + " [" + std::to_string(workerThread) + "] " + texts[i]);
  }
}

TEST_F(Trace, ClosingWritesTwoLinesAndTheFileMayBeRemovedBetweenLines) {
  env.env.set(u"KORVEL_TRACE", dir.file("trace.txt"));
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"Piano");
  // Drops the lines written so far. The next trace line must create the file anew, so just the two
  // close lines are found.
  std::filesystem::remove(dir.path() / "trace.txt");
  engine->removePort(id);
  const auto lines = linesOf(dir.path() / "trace.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] close: closing port"), std::string::npos);
  EXPECT_NE(lines[1].find("] close: closed"), std::string::npos);
}

TEST_F(Trace, NothingIsWrittenWhenUnsetOrUnwritable) {
  struct Case {
    std::optional<std::u16string> value;
  };
  // Among the cases are a file in a directory that does not exist and a name of 300 characters,
  // longer than common file systems accept.
  const Case cases[] = {
      {std::nullopt}, {dir.file("missing/trace.txt")}, {u""}, {dir.u16() + u"/" + std::u16string(300, u'x')}};
  for (const auto& c : cases) {
    // Without this, the first case's decision would hold for the rest and their values would never
    // be looked at.
    forgetTraceDecision();
    if (c.value)
      env.env.set(u"KORVEL_TRACE", *c.value);
    else
      env.env.unset(u"KORVEL_TRACE");
    traceLine("open: name check");
    std::u16string err;
    EXPECT_NE(engine->addPort(u"P", err, true, 0), 0);
    // Ports must still open and close when tracing can't write; removing this one also frees the
    // name for the next round.
    EXPECT_TRUE(engine->removePort(engine->portConfigs().back().id));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST_F(Trace, AJobThatThrowsLeavesALineSayingWhat) {
  env.env.set(u"KORVEL_TRACE", dir.file("trace.txt"));
  {
    EngineWorker worker;
    worker.post([] { throw std::runtime_error("no such port"); });
    // An int has no what(), so a fixed text stands in. This second line also shows that the worker
    // outlived the first exception.
    worker.post([] { throw 7; });
  }
  const auto lines = linesOf(dir.path() / "trace.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] worker job: swallowed no such port")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] worker job: swallowed an exception that is no std::exception")) << lines[1];
}

TEST_F(Trace, TheDecisionIsTakenOnce) {
  // The variable is not set yet, so this call settles on no tracing, and setting it afterwards
  // changes nothing.
  traceLine("off from here on");
  env.env.set(u"KORVEL_TRACE", dir.file("trace.txt"));
  traceLine("not written");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "trace.txt"));
}

}  // namespace
}  // namespace korvel
