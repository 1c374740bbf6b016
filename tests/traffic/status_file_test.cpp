#include "traffic/status_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/engine_builder.h"
#include "sim/memory_file_system.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

class StatusFileTest : public ::testing::Test {
 protected:
  ~StatusFileTest() override { statusPath.clear(); }

  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  sim::EngineBuilder built;
  Engine& engine = built.engine;
};

TEST_F(StatusFileTest, WithoutAPathNothingIsWritten) {
  statusPath.clear();
  writeStatusFile(engine);
  EXPECT_EQ(files.fs.fileCount(), 0u);
}

TEST_F(StatusFileTest, NoPortsWhileRunningAndIdle) {
  statusPath = u"/state/korvel.json";
  built.start();
  writeStatusFile(engine);
  built.stop();
  EXPECT_EQ(files.fs.get(u"/state/korvel.json"),
            R"({"running":true,"answering":true,"busyMs":0,"ports":[],"error":"","engine":"Korvel port driver",)"
            R"("server":"","client":""})");
  EXPECT_FALSE(files.fs.has(u"/state/korvel.json.tmp"));
}

TEST_F(StatusFileTest, PortFieldsAndEscapedTexts) {
  statusPath = u"/state/korvel.json";
  std::u16string err;
  ASSERT_NE(engine.addPort(u"Q\"uote", err, true, 0), 0);
  {
    auto port = engine.findPort(1);
    std::lock_guard lock(port->lock);
    port->error = u"two\nlines";
  }
  writeStatusFile(engine);
  const auto text = files.fs.get(u"/state/korvel.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"running\":false,\"answering\":true,\"busyMs\":0,\"ports\":[{\"id\":1,\"name\":\"Q\\\"uote\","
            "\"live\":false,\"flood\":false,\"msgs\":0,\"blocked\":0,\"dropped\":0,\"peak\":0,\"lat\":0.0,"
            "\"bpm\":0.0,\"err\":\"two\\nlines\"}],\"error\":\"\",\"engine\":\"Korvel port driver\","
            "\"server\":\"\",\"client\":\"\"}");
  const auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["ports"][0]["name"], "Q\"uote");
  EXPECT_EQ(doc["ports"][0]["err"], "two\nlines");
}

TEST_F(StatusFileTest, AFailedWriteKeepsThePreviousDocument) {
  statusPath = u"/state/korvel.json";
  files.fs.put(u"/state/korvel.json", "previous");
  files.fs.setUnwritable(u"/state/korvel.json.tmp", true);
  writeStatusFile(engine);
  EXPECT_EQ(files.fs.get(u"/state/korvel.json"), "previous");
  files.fs.setUnwritable(u"/state/korvel.json.tmp", false);
  writeStatusFile(engine);
  EXPECT_NE(files.fs.get(u"/state/korvel.json"), "previous");
}

}  // namespace
}  // namespace korvel
