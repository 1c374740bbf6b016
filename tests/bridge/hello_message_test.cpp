/*
 * Builds the hello message from an engine and simulated surroundings, then checks the result
 * either as raw text or as parsed JSON. Raw text is used where the order of members and the exact
 * bytes matter, parsed JSON where the value alone does. The message draws on the engine, on
 * process-wide values and on the simulated processes and registry, so the fixture supplies all of
 * these and puts the process-wide ones back.
 */
#include "bridge/hello_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os_name.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "settings/settings_file.h"
#include "sim/memory_file_system.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_processes.h"
#include "sim/sim_registry.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

class HelloTest : public ::testing::Test {
 protected:
  // The stored page state and closeToTray outlive the fixture, so a value left by one test would
  // show up in the next test's hello.
  ~HelloTest() override {
    setUiState(u"{}");
    closeToTray = true;
  }
  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  sim::ScopedRegistry registry;
  sim::ScopedProcesses processes;
  // Declared last, so the engine is built after the simulated services are in place and destroyed
  // before they go.
  Engine engine;
};

// Compares text, because parsing would hide a change in member order. The first part stops right
// after "autostart": and the search resumes at the comma before closeToTray, which leaves the
// autostart value itself open.
TEST_F(HelloTest, PiecesInOrderOnAFreshEngine) {
  closeToTray = false;
  const std::u16string hello = buildHello(engine);
  const std::u16string head =
      u"{\"type\":\"hello\",\"running\":false,\"error\":\"\",\"sdkUrl\":\"\",\"sdkLabel\":\"\",\"guard\":"
      u"{\"enabled\":true,\"maxRate\":5000,\"autoReopen\":true},\"autostart\":";
  ASSERT_TRUE(hello.starts_with(head)) << utf16ToUtf8(hello);
  // The members added after "version" leave the bytes before them as they were.
  EXPECT_NE(hello.find(u",\"closeToTray\":false,\"ui\":{},\"loopMidi\":{\"running\":false,\"ports\":[]},"
                       u"\"version\":\"1.0.0\",\"platform\":\"" +
                       std::u16string(platform::kOsName) + u"\",\"engine\":"),
            std::u16string::npos)
      << utf16ToUtf8(hello);
}

// The same in-memory engine serves under every kind, so the name can come only from the kind. With
// no port engine the name is an empty string.
TEST_F(HelloTest, NamesThePortEngineThatServes) {
  sim::MemoryPortEngine memory;
  const struct {
    PortEngineKind kind;
    const char* name;
  } cases[] = {{PortEngineKind::None, ""},
               {PortEngineKind::Wms, "Windows MIDI Services"},
               {PortEngineKind::PortDriver, "Korvel port driver"},
               {PortEngineKind::VdVirtualMidi, "vdVirtualMIDI"},
               // The Windows build has no JACK.
               {PortEngineKind::Jack, portEngineRow(PortEngineKind::Jack) != nullptr ? "JACK" : ""}};
  for (const auto& c : cases) {
    ScopedPortEngine scope(c.kind, memory);
    const auto hello = nlohmann::json::parse(utf16ToUtf8(buildHello(engine)));
    EXPECT_EQ(hello["engine"], c.name);
  }
}

// The upper-case process name shows that case is ignored when looking for loopMIDI. The quotes in
// the first port name have to be escaped, or the JSON would end early.
TEST_F(HelloTest, WhatKorvelSeesOfLoopMidi) {
  processes.processes.set({u"explorer.exe", u"LOOPMIDI.EXE"});
  registry.registry.put(u"Software\\Verodane\\loopMIDI\\Ports", u"Say \"one\"", u"");
  registry.registry.put(u"Software\\Verodane\\loopMIDI\\Ports", u"two", u"");
  const std::u16string hello = buildHello(engine);
  EXPECT_NE(hello.find(u",\"loopMidi\":{\"running\":true,\"ports\":[\"Say \\\"one\\\"\",\"two\"]},"
                       u"\"version\":\"1.0.0\""),
            std::u16string::npos)
      << utf16ToUtf8(hello);
}

// An empty state becomes {}, since inserting nothing would leave "ui" without a value and break
// the whole message. Other values need not be objects: an array passes through as it is.
TEST_F(HelloTest, StoredPageStateIsInsertedVerbatim) {
  struct Case {
    std::u16string state;
    const char* ui;
  };
  const Case cases[] = {{u"", "{}"},
                        {u"{}", "{}"},
                        {u"{\"tab\":\"mon\",\"w\":[1,2]}", R"({"tab":"mon","w":[1,2]})"},
                        {u"[true]", "[true]"}};
  for (const Case& c : cases) {
    setUiState(c.state);
    const auto hello = nlohmann::json::parse(utf16ToUtf8(buildHello(engine)));
    EXPECT_EQ(hello["ui"], nlohmann::json::parse(c.ui));
  }
}

TEST_F(HelloTest, GuardValuesAndStartErrorAsStored) {
  // The stored rate of 50 appears as 200 in the hello, so the page sees the lowest rate allowed.
  engine.putSettings(EngineSettings{false, 50, false});
  {
    // startError is shared and guarded by tableLock. Its quotes and line feed have to come back
    // intact after parsing, which proves that they were escaped.
    std::lock_guard lock(engine.tableLock);
    engine.startError = u"No \"engine\"\nhere.";
  }
  const auto hello = nlohmann::json::parse(utf16ToUtf8(buildHello(engine)));
  EXPECT_EQ(hello["guard"], nlohmann::json::parse(R"({"enabled":false,"maxRate":200,"autoReopen":false})"));
  EXPECT_EQ(hello["error"], "No \"engine\"\nhere.");
}

}  // namespace
}  // namespace korvel
