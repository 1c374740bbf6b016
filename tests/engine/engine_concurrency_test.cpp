#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/engine_worker.h"
#include "traffic/message_path.h"

namespace korvel {
namespace {

using EngineConcurrency = EngineTest;

// Delivery threads push notes into every port while the worker adds,
// renames, reopens, switches off and removes them, and changes the joins
// that copy one port's traffic into the others. The test port engine fails
// the test on any send or close through a closed handle; afterwards every
// port's count equals what reached its callbacks.
TEST_F(EngineConcurrency, TrafficFlowsWhileTheWorkerChangesThePorts) {
  engine->putSettings({false, 5000, true});
  ASSERT_TRUE(engine->startEngine());
  std::array<std::atomic<std::int32_t>, 4> ids;
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = add(std::u16string(1, static_cast<char16_t>(u'A' + i)));
  engine->setJoin(ids[0], ids[1], true);
  engine->setJoin(ids[0], ids[2], true);
  engine->setJoin(ids[1], ids[3], true);
  std::vector<std::shared_ptr<Engine::Port>> records;
  for (const auto& id : ids) records.push_back(engine->findPort(id));

  std::atomic<bool> stop{false};
  std::vector<std::thread> delivery;
  for (int t = 0; t < 3; ++t) {
    delivery.emplace_back([&, t] {
      const std::vector<std::uint8_t> note = {0x90, 60, 100};
      for (std::size_t i = 0; !stop.load(); ++i) {
        portEngine.deliverNowTo(ids[(i + static_cast<std::size_t>(t)) % ids.size()].load(), note);
      }
    });
  }

  std::promise<void> done;
  {
    EngineWorker worker;
    for (int round = 0; round < 40; ++round) {
      worker.post([&, round] {
        std::u16string err;
        engine->renamePort(ids[1], round % 2 ? u"B" : u"B renamed", err);
        engine->setEnabled(ids[2], false);
        engine->applyEnabled(ids[2]);
        engine->setEnabled(ids[2], true);
        engine->applyEnabled(ids[2]);
        engine->reopenPort(ids[3]);
        engine->setJoin(ids[0], ids[3], round % 2 == 0);
        engine->findPort(ids[0])->lost = true;
        engine->reopenPending = true;
        engine->reopenLost();
        // The last port goes and comes back under a new id.
        const std::int32_t old = ids[3];
        const auto added =
            engine->addPort(u"D" + std::u16string(1, static_cast<char16_t>(u'a' + round % 26)), err, true, 0);
        if (added != 0) {
          records.push_back(engine->findPort(added));
          engine->setJoin(ids[1], added, true);
        }
        engine->removePort(old);
        if (added != 0) ids[3] = added;
      });
    }
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
    stop.store(true);
    for (auto& t : delivery) t.join();
  }

  for (const auto& port : records) {
    const std::int32_t id = port->config.id;
    EXPECT_EQ(port->msgs.load(), portEngine.deliveredTo(id)) << "port " << id;
    EXPECT_EQ(port->bytes.load(), 3 * port->msgs.load());
  }
  EXPECT_GT(portEngine.deliveredTo(ids[0].load()), 0u);
}

// A callback that arrives after its port left the table finds nothing.
TEST_F(EngineConcurrency, ACallbackForARemovedPortDoesNothing) {
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"A");
  std::weak_ptr<Engine::Port> watch = engine->findPort(id);
  PortLink stale{engine.get(), watch};
  ASSERT_TRUE(engine->removePort(id));
  ASSERT_TRUE(watch.expired());
  std::thread late([&] {
    const std::uint8_t note[] = {0x90, 60, 100};
    receiveCallback(nullptr, note, 3, &stale);
    receiveCallback(nullptr, nullptr, 0, &stale);
  });
  late.join();
  EXPECT_FALSE(engine->reopenPending);
  EXPECT_TRUE(portEngine.sends().empty());
}

// Closing waits for a callback under way; once the close returned no
// callback of that port runs, so a removed port's count no longer moves.
TEST_F(EngineConcurrency, NoCallbackRunsAfterTheCloseReturned) {
  ASSERT_TRUE(engine->startEngine());
  for (int round = 0; round < 50; ++round) {
    const auto id = add(u"P");
    auto port = engine->findPort(id);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      const std::vector<std::uint8_t> clock = {0xF8};
      while (!stop.load() && portEngine.deliverNowTo(id, clock)) {
      }
    });
    ASSERT_TRUE(engine->removePort(id));
    const auto atClose = port->msgs.load();
    stop.store(true);
    feeder.join();
    EXPECT_EQ(port->msgs.load(), atClose);
    EXPECT_EQ(atClose, portEngine.deliveredTo(id));
  }
}

}  // namespace
}  // namespace korvel
