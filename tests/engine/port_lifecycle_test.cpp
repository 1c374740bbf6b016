/*
 * Checks what happens to the engine's table of ports, and to the ports that are open, when ports
 * are added, renamed, moved, joined, switched, reopened and removed. The tests compare two sides:
 * the records, through findPort and portConfigs, and the port engine's lists of creates and
 * closes. Before a create the engine looks for the name among the system's devices, and for a name
 * it closed a short while ago it waits on the simulated clock for the listing to go. Tests that
 * call openPort, closePort or lastCloseOf themselves hold opLock while they do.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/engine_fixture.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace korvel {
namespace {

TEST(NormalizeName, Cases) {
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"  Piano\tOne  ", u"PianoOne"},
      {u"     ", u""},
      {u"", u""},
      {u"\t\r\n", u""},
      {u" \x7F ", u""},
      {u"A\x7F"
       u"B",
       u"AB"},
      // Bidirectional embeddings, overrides and isolates go; the marks and
      // right-to-left letters themselves stay.
      {u"\u202A\u202B\u202C\u202D\u202Eevil\u2066\u2067\u2068\u2069", u"evil"},
      {u" \u202E Loop A", u"Loop A"},
      {u"\u2029\u202F\u2065\u206A", u"\u2029\u202F\u2065\u206A"},
      {u"\u05E9\u05DC\u05D5\u05DD\u200F 1", u"\u05E9\u05DC\u05D5\u05DD\u200F 1"},
      // Only U+0020 is cut; other white space stays.
      {u"\u00A0Keys\u3000", u"\u00A0Keys\u3000"},
      // The 31st unit is a space: cut to 31, then the space goes too.
      {u"123456789012345678901234567890 123456789", u"123456789012345678901234567890"},
      {u"1234567890123456789012345678901X", u"1234567890123456789012345678901"},
      // The cut would split a surrogate pair: the lone half goes, and the space before it.
      {u"12345678901234567890123456789 \U0001F3B9", u"12345678901234567890123456789"},
      {u"123456789012345678901234567890\U0001F3B9", u"123456789012345678901234567890"},
      {u"12345678901234567890123456789\U0001F3B9 and more", u"12345678901234567890123456789\U0001F3B9"},
      {u"12345678901234567890123456789\U0001F3B9", u"12345678901234567890123456789\U0001F3B9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::normalizeName(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

using PortLifecycle = EngineTest;

TEST_F(PortLifecycle, AddRefusesBadAndDuplicateNames) {
  ASSERT_EQ(add(u"Piano"), 1);
  struct Case {
    std::u16string name, error;
  };
  // Names are normalized before they are judged: u" \t " ends up empty, and u"  PIANO " is
  // compared as PIANO, without regard to letter case. The message quotes the normalized name as
  // typed, not the one already in the table.
  const Case cases[] = {
      {u"", u"Give the port a name."},
      {u" \t ", u"Give the port a name."},
      {u"  PIANO ", u"There is already a port called \"PIANO\"."},
  };
  for (const auto& c : cases) {
    std::u16string err;
    // The 0 returned is no port's id and means refused. The 0 passed in last asks for no
    // particular id.
    EXPECT_EQ(engine->addPort(c.name, err, true, 0), 0);
    EXPECT_EQ(err, c.error);
  }
  EXPECT_EQ(engine->snapshotPorts().size(), 1u);
  EXPECT_EQ(add(u"Organ"), 2) << "a refused add hands out no id";
}

// A requested id is used if it is positive and free, and the counter moves on past it: 7, then 8.
// With 7 taken, C gets the next number, 9. D gets the 3 it asks for but uses up a number all the
// same, so E is 11 and not 10. The request for -4 is ignored and F gets 12.
TEST_F(PortLifecycle, AddHonoursAFreeRequestedId) {
  EXPECT_EQ(add(u"A", true, 7), 7);
  EXPECT_EQ(add(u"B"), 8);
  EXPECT_EQ(add(u"C", true, 7), 9);
  EXPECT_EQ(add(u"D", true, 3), 3);
  EXPECT_EQ(add(u"E"), 11);
  EXPECT_EQ(add(u"F", true, -4), 12);
}

TEST_F(PortLifecycle, LargestRequestedIdsKeepIdsPositiveAndUnique) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Honouring the largest id would leave nothing for the next port.
  EXPECT_EQ(add(u"A", true, kMax), 1);
  EXPECT_EQ(add(u"B"), 2);
  // This leaves nextId at the largest value, which is never handed out. The next add therefore has
  // nothing to give and returns 0 with a text, and the signed counter does not overflow.
  EXPECT_EQ(add(u"C", true, kMax - 1), kMax - 1);
  std::u16string err;
  EXPECT_EQ(engine->addPort(u"D", err, true, 0), 0);
  EXPECT_EQ(err, u"Korvel has no port id left for a new port.");
  for (const auto& config : engine->portConfigs()) EXPECT_GT(config.id, 0);
  EXPECT_EQ(engine->nextId, kMax);
}

TEST_F(PortLifecycle, AddWhileStoppedLeavesThePortClosed) {
  const auto id = add(u"Piano");
  EXPECT_NE(id, 0);
  EXPECT_FALSE(live(id));
  // Being closed because the engine is stopped is no failure, so the port carries no error text.
  EXPECT_EQ(errorOf(id), u"");
  EXPECT_TRUE(portEngine.creates().empty());
}

TEST_F(PortLifecycle, AddWhileRunningOpensWithTheFullMessageSize) {
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"Piano");
  EXPECT_TRUE(live(id));
  EXPECT_EQ(portEngine.creates(), std::vector<std::u16string>{u"Piano"});
  EXPECT_EQ(portEngine.lastMaxSysex(), 65535u);
  EXPECT_EQ(add(u"Organ", false), 2);
  EXPECT_EQ(portEngine.creates().size(), 1u) << "a disabled port is not opened";
}

TEST_F(PortLifecycle, RefusedCreateGivesTheTextOfItsCode) {
  struct Case {
    std::uint32_t code;
    std::u16string text;
  };
  // Codes with no text of their own get the last form, with the number in decimal and unsigned:
  // 0xE0000001 reads 3758096385 and not a negative number. The text for 183 carries the port's
  // name.
  const Case cases[] = {
      {2, u"The Korvel port driver isn't installed."},
      {3, u"The Korvel port driver isn't installed."},
      {68, u"All 64 ports are in use. Delete one first."},
      {123, u"Windows doesn't accept that port name."},
      {183, u"Another program already has a MIDI port called \"Keys 1\". Is loopMIDI still running?"},
      {1306, u"The port driver is too old. Install the latest one."},
      {5, u"Windows refused the port (error 5)."},
      {0xE0000001u, u"Windows refused the port (error 3758096385)."},
  };
  ASSERT_TRUE(engine->startEngine());
  for (const auto& c : cases) {
    portEngine.failCreates(c.code);
    std::u16string err;
    // Unlike a refused name, a refused create still gives an id. The reason is then in two places,
    // in err for the caller and on the record for later.
    const auto id = engine->addPort(u"Keys 1", err, true, 0);
    ASSERT_NE(id, 0) << "the port stays in the table";
    EXPECT_EQ(err, c.text) << c.code;
    EXPECT_EQ(errorOf(id), c.text);
    EXPECT_FALSE(live(id));
    EXPECT_EQ(engine->findPort(id)->handle, nullptr);
    // Each round uses the same name, so the port has to go or the next add would be refused as a
    // duplicate.
    ASSERT_TRUE(engine->removePort(id));
  }
  portEngine.failCreates(0);
  const auto id = add(u"Keys 1");
  EXPECT_TRUE(live(id));
}

TEST_F(PortLifecycle, NameCheckFindsOtherProgramsDevices) {
  const std::u16string taken = u"Another program already has a MIDI port called \"Synth\". Is loopMIDI still running?";
  struct Case {
    bool asInput;
    std::u16string device;
  };
  const Case cases[] = {{true, u"Synth"}, {false, u"synth"}, {true, u"SYNTH"}};
  for (const auto& c : cases) {
    // Every round has its own device list and its own engine, so a listing or a port from the case
    // before cannot decide this one.
    sim::SimMidiDevices fresh;
    platform::ScopedFacility<platform::MidiDevices> scope(fresh);
    // The first input cannot be read; the check must go on past it to the devices behind it.
    fresh.addInput(u"unreadable");
    fresh.setInputCapsFail(0, true);
    // A name counts as taken if either list has it, in whatever letter case.
    if (c.asInput)
      fresh.addInput(c.device);
    else
      fresh.addOutput(c.device);
    Engine e;
    ASSERT_TRUE(e.startEngine());
    std::u16string err;
    const auto id = e.addPort(u"Synth", err, true, 0);
    EXPECT_EQ(err, taken) << ::testing::PrintToString(c.device);
    EXPECT_FALSE(e.findPort(id)->live.load());
  }
  EXPECT_TRUE(portEngine.creates().empty()) << "no create is tried for a taken name";
}

TEST_F(PortLifecycle, NameCheckIgnoresDevicesOfOurLivePorts) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"Alpha");
  devices.addInput(u"alpha");
  // Live, Alpha ignores a listing of its own name; closed, that listing
  // belongs to someone else.
  {
    auto port = engine->findPort(a);
    std::lock_guard op(engine->opLock);
    engine->closePort(port);
    // Forgets the close just made, so the listing is not taken for a leftover of it that is worth
    // waiting for.
    port->closedAt = 0;
    EXPECT_FALSE(engine->openPort(port));
  }
  const auto b = add(u"Beta");
  devices.addOutput(u"BETA");
  {
    auto port = engine->findPort(a);
    std::lock_guard guard(port->lock);
    // Written into the record directly, because renamePort would refuse a name that the port Beta
    // already has.
    port->config.name = u"Beta";
  }
  std::lock_guard op(engine->opLock);
  EXPECT_TRUE(live(b));
  EXPECT_TRUE(engine->openPort(engine->findPort(a))) << "BETA is the listing of our live port Beta";
}

TEST_F(PortLifecycle, NameCheckSkipsNamesOfTheEnginesOwnEndpoints) {
  // Only the kind changes to Wms; the port engine behind it is still the fixture's, so its records
  // can be read as usual.
  ScopedPortEngine wms(PortEngineKind::Wms, portEngine);
  ASSERT_TRUE(engine->startEngine());
  devices.addOutput(u"Beta");
  // Given in lower case while the device is listed as Beta, so the comparison has to ignore letter
  // case here too.
  portEngine.setOwnLoopback(u"beta");
  const auto b = add(u"Beta");
  EXPECT_TRUE(live(b));
  // Closes the port while the selection it was opened under is still in force; wms puts the former
  // one back when the test ends.
  engine->stopEngine();
}

// One row: how long ago the port was closed, how many looks still see its name, and whether it
// then opens and after how many sleeps.
struct NameWaitCase {
  const char* what;
  std::uint64_t closedAgoMs;  // 0: never closed by us
  int vanishAfterLooks;       // -1: never
  bool opens;
  int sleeps;
};

class NameWait : public EngineTest, public ::testing::WithParamInterface<NameWaitCase> {};

TEST_P(NameWait, LooksEvery100MsWhileTheCloseIsRecent) {
  const auto& c = GetParam();
  ASSERT_TRUE(engine->startEngine());
  // In the row that was never closed the port is added switched off. It is not opened then, and so
  // there is no close to remember.
  const auto id = add(u"Drums", c.closedAgoMs != 0);
  if (c.closedAgoMs != 0) {
    engine->setEnabled(id, false);
    engine->applyEnabled(id);
    time.clock.advanceMs(c.closedAgoMs);
  }
  // Listed only now, so that the first open in the add above did not already find the name taken.
  devices.addOutput(u"Drums");
  if (c.vanishAfterLooks >= 0) devices.vanishAfterLooks(u"Drums", c.vanishAfterLooks);
  const int sleepsBefore = time.clock.sleeps();
  const auto before = time.clock.tickMs();
  engine->setEnabled(id, true);
  engine->applyEnabled(id);
  EXPECT_EQ(live(id), c.opens);
  EXPECT_EQ(time.clock.sleeps() - sleepsBefore, c.sleeps);
  // Each sleep moves the simulated clock by 100 ms, so the time passed must match the number of
  // sleeps exactly.
  EXPECT_EQ(time.clock.tickMs() - before, 100u * static_cast<std::uint64_t>(c.sleeps));
  EXPECT_EQ(errorOf(id),
            c.opens ? u"" : u"Another program already has a MIDI port called \"Drums\". Is loopMIDI still running?");
}

// Two limits end the wait, whichever comes first: 30 sleeps, or six seconds since the close.
// Closed 2000 ms ago, 4000 ms would be left, so the 30 sleeps decide; closed 5000 ms ago, the 1000
// ms left make 10; at 6000 ms there is no wait. In the last row four looks see the name and the
// fifth does not, which takes four sleeps.
INSTANTIATE_TEST_SUITE_P(Cases, NameWait,
                         ::testing::Values(NameWaitCase{"never closed: no wait", 0, -1, false, 0},
                                           NameWaitCase{"closed 2 s ago: 30 more looks", 2000, -1, false, 30},
                                           NameWaitCase{"closed 5 s ago: until 6 s", 5000, -1, false, 10},
                                           NameWaitCase{"closed 6 s ago: too late", 6000, -1, false, 0},
                                           NameWaitCase{"name goes on the 5th look", 2000, 4, true, 4}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(PortLifecycle, CloseHandsBackTheHandleAndKeepsTheError) {
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"Piano");
  auto port = engine->findPort(id);
  // Set by hand, as is the error below: a close must clear the first and leave the second alone.
  port->flooded = true;
  {
    std::lock_guard guard(port->lock);
    port->error = u"kept";
  }
  {
    std::lock_guard op(engine->opLock);
    engine->closePort(port);
    engine->closePort(port);  // a second close has nothing to give back
  }
  EXPECT_EQ(portEngine.closes(), std::vector<std::u16string>{u"Piano"});
  EXPECT_FALSE(port->live);
  EXPECT_FALSE(port->flooded);
  EXPECT_EQ(port->handle, nullptr);
  EXPECT_EQ(port->link, nullptr);
  // The name wait counts from this time, so it has to come from the same clock.
  EXPECT_EQ(port->closedAt.load(), time.clock.tickMs());
  EXPECT_EQ(errorOf(id), u"kept");
}

TEST_F(PortLifecycle, RenameCases) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"Alpha");
  add(u"Beta");
  struct Case {
    std::u16string to;
    bool ok;
    std::u16string err, nameAfter;
    int creates;  // new creates caused
  };
  // The rows build on each other, since all of them rename the same port. The same spelling again
  // succeeds without a create, while a change of letter case alone does open the port anew. ALPHA
  // is no duplicate here because the only port with that name is the one being renamed.
  const Case cases[] = {
      {u"  ", false, u"Give the port a name.", u"Alpha", 0},
      {u"BETA", false, u"There is already a port called \"BETA\".", u"Alpha", 0},
      {u"Alpha", true, u"", u"Alpha", 0},
      {u"ALPHA", true, u"", u"ALPHA", 1},
      {u" Gamma\t", true, u"", u"Gamma", 1},
  };
  for (const auto& c : cases) {
    const auto createsBefore = portEngine.creates().size();
    std::u16string err = u"untouched";
    // For a row that succeeds err starts out empty, so the check holds whether renamePort clears
    // it or leaves it alone.
    if (c.err.empty()) err.clear();
    EXPECT_EQ(engine->renamePort(a, c.to, err), c.ok) << ::testing::PrintToString(c.to);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(nameOf(a), c.nameAfter);
    EXPECT_EQ(portEngine.creates().size() - createsBefore, static_cast<std::size_t>(c.creates));
    // Refused renames must leave the port open under its old name.
    EXPECT_TRUE(live(a));
  }
  EXPECT_EQ(portEngine.creates().back(), u"Gamma");
  std::u16string err = u"untouched";
  // An id that no port has gives false and no text, so here err cannot tell the caller why.
  EXPECT_FALSE(engine->renamePort(99, u"X", err));
  EXPECT_EQ(err, u"untouched");
}

TEST_F(PortLifecycle, RenameClearsTheNameWaitOfTheOldName) {
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"Alpha");
  devices.addInput(u"Gamma");
  std::u16string err;
  // The rename has just closed Alpha. If the time of that close were applied to Gamma, the engine
  // would sleep here for a listing that was never its own.
  EXPECT_FALSE(engine->renamePort(id, u"Gamma", err));
  EXPECT_EQ(time.clock.sleeps(), 0) << "the new name was never ours to wait for";
  EXPECT_EQ(err, u"Another program already has a MIDI port called \"Gamma\". Is loopMIDI still running?");
}

// The system may still list a port that was closed a moment ago, by this
// record or another: whatever takes the name next waits for that listing.
TEST_F(PortLifecycle, ARecentlyClosedNameIsWaitedFor) {
  // AddedAgain gives the name to a new record, while the two renames keep the record. Together
  // they show that a close is remembered by name and not only on the record that made it.
  enum class Then { AddedAgain, RenamedInOtherLetterCase, RenamedAwayAndBack };
  struct Case {
    const char* what;
    Then then;
    std::uint64_t laterMs;  // between the close and the new open
    int vanishAfterLooks;   // -1: the listing stays
    bool opens;
    int sleeps;
  };
  // The sleeps follow the same limits as in NameWait: 5000 ms after the close 1000 ms are left,
  // which makes ten sleeps of 100 ms, and at 6000 ms there are none.
  const Case cases[] = {
      {"removed and added again at once", Then::AddedAgain, 0, 3, true, 3},
      {"removed 5 s before", Then::AddedAgain, 5000, -1, false, 10},
      {"removed 6 s before", Then::AddedAgain, 6000, -1, false, 0},
      {"renamed in other letter case", Then::RenamedInOtherLetterCase, 0, 2, true, 2},
      {"renamed away and back", Then::RenamedAwayAndBack, 0, 2, true, 2},
  };
  for (const auto& c : cases) {
    sim::SimMidiDevices fresh;
    platform::ScopedFacility<platform::MidiDevices> scope(fresh);
    Engine e;
    ASSERT_TRUE(e.startEngine());
    std::u16string err;
    auto id = e.addPort(u"Loop A", err, true, 0);
    ASSERT_TRUE(e.findPort(id)->live.load());
    // For RenamedInOtherLetterCase nothing is closed yet at this point: the renamePort below
    // closes Loop A itself and then has to wait for the listing of it.
    if (c.then == Then::AddedAgain) {
      ASSERT_TRUE(e.removePort(id));
    } else if (c.then == Then::RenamedAwayAndBack) {
      ASSERT_TRUE(e.renamePort(id, u"Beta", err));
    }
    fresh.addOutput(u"Loop A");  // the system's listing of the closed port
    if (c.vanishAfterLooks >= 0) fresh.vanishAfterLooks(u"Loop A", c.vanishAfterLooks);
    time.clock.advanceMs(c.laterMs);
    const int sleepsBefore = time.clock.sleeps();
    if (c.then == Then::AddedAgain) {
      // In lower case on purpose: the remembered close must be found whatever the letter case.
      id = e.addPort(u"loop a", err, true, 0);
    } else {
      EXPECT_EQ(e.renamePort(id, c.then == Then::RenamedAwayAndBack ? u"Loop A" : u"LOOP A", err), c.opens) << c.what;
      EXPECT_EQ(err, u"") << c.what;
    }
    EXPECT_EQ(e.findPort(id)->live.load(), c.opens) << c.what;
    EXPECT_EQ(time.clock.sleeps() - sleepsBefore, c.sleeps) << c.what;
    e.stopEngine();
  }
}

TEST_F(PortLifecycle, OnlyRecentClosesAreRemembered) {
  ASSERT_TRUE(engine->startEngine());
  for (int i = 0; i < 20; ++i) {
    // Each round has a name of its own, so every close leaves its own entry.
    const auto id = add(u"Port " + asciiToUtf16(std::to_string(i)));
    ASSERT_TRUE(engine->removePort(id));
  }
  std::lock_guard op(engine->opLock);
  EXPECT_EQ(engine->recentlyClosed.size(), 20u);
  EXPECT_NE(engine->lastCloseOf(u"PORT 7"), 0u);
  time.clock.advanceMs(6000);
  // Looking up a single name also drops all the entries that are six seconds old, which keeps the
  // list from growing without end.
  EXPECT_EQ(engine->lastCloseOf(u"Port 7"), 0u);
  EXPECT_TRUE(engine->recentlyClosed.empty());
}

TEST_F(PortLifecycle, RenameWhileStoppedReportsFailureWithoutText) {
  const auto id = add(u"Alpha");
  std::u16string err;
  // False here means that the port is not open afterwards, not that the name was refused: the
  // record has the new name all the same.
  EXPECT_FALSE(engine->renamePort(id, u"Beta", err));
  EXPECT_EQ(err, u"");
  EXPECT_EQ(nameOf(id), u"Beta");
}

TEST_F(PortLifecycle, RemoveClosesAndDropsTheIdFromOtherJoins) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"A"), b = add(u"B"), c = add(u"C");
  engine->setJoin(a, b, true);
  engine->setJoin(a, c, true);
  engine->setJoin(c, b, true);
  auto held = engine->findPort(b);
  EXPECT_TRUE(engine->removePort(b));
  EXPECT_FALSE(engine->removePort(b));
  EXPECT_EQ(engine->findPort(b), nullptr);
  EXPECT_EQ(portEngine.closes(), std::vector<std::u16string>{u"B"});
  const auto configs = engine->portConfigs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].joins, std::vector<std::int32_t>{c});
  EXPECT_TRUE(configs[1].joins.empty());
  auto pa = engine->findPort(a);
  ASSERT_EQ(pa->joinTargets->size(), 1u);
  // The targets are weak pointers, so a join does not keep a removed port alive; lock() gives the
  // record to compare, or null once it is gone.
  EXPECT_EQ((*pa->joinTargets)[0].lock(), engine->findPort(c));
  // A record held from before the removal is still readable, and closed;
  // its id reaches nothing any more.
  EXPECT_FALSE(held->live);
  EXPECT_EQ(held->config.name, u"B");
  engine->setJoin(a, b, true);
  engine->applyEnabled(b);
  EXPECT_EQ(engine->portConfigs()[0].joins, std::vector<std::int32_t>{c});
  // Three creates come from the three adds; applyEnabled with the removed id caused none.
  EXPECT_EQ(portEngine.creates().size(), 3u);
}

TEST_F(PortLifecycle, MoveClampsTheIndex) {
  const auto a = add(u"A"), b = add(u"B"), c = add(u"C");
  auto order = [&] {
    std::vector<std::int32_t> ids;
    for (const auto& config : engine->portConfigs()) ids.push_back(config.id);
    return ids;
  };
  // An index outside the table is brought to its nearest end, so -3 acts as 0 and 99 as the last
  // place. It counts places without the moved port: taking A out of A, B, C leaves B, C, and place
  // 1 there gives B, A, C.
  engine->movePort(c, -3);
  EXPECT_EQ(order(), (std::vector<std::int32_t>{c, a, b}));
  engine->movePort(c, 99);
  EXPECT_EQ(order(), (std::vector<std::int32_t>{a, b, c}));
  engine->movePort(a, 1);
  EXPECT_EQ(order(), (std::vector<std::int32_t>{b, a, c}));
  // No port has this id, so the order stays as it was.
  engine->movePort(42, 0);
  EXPECT_EQ(order(), (std::vector<std::int32_t>{b, a, c}));
}

TEST_F(PortLifecycle, JoinsKeepOrderAndIgnoreSelfAndUnknownIds) {
  const auto a = add(u"A"), b = add(u"B"), c = add(u"C");
  engine->setJoin(a, a, true);
  engine->setJoin(a, 77, true);
  engine->setJoin(77, a, true);
  EXPECT_TRUE(engine->portConfigs()[0].joins.empty());
  // Ignored joins do not even build a list, so the pointer stays null until there is a first real
  // one. The next test has a list that is empty instead, so code that reads it must allow for
  // both.
  EXPECT_EQ(engine->findPort(a)->joinTargets, nullptr);
  engine->setJoin(a, c, true);
  engine->setJoin(a, b, true);
  engine->setJoin(a, c, true);
  // Joined as C, B and C again, yet listed as B, C: the order of joining does not count, and a
  // repeated join adds no second entry.
  EXPECT_EQ(engine->portConfigs()[0].joins, (std::vector<std::int32_t>{b, c}));
  const auto targets = engine->findPort(a)->joinTargets;
  engine->setJoin(a, b, false);
  EXPECT_EQ(engine->portConfigs()[0].joins, std::vector<std::int32_t>{c});
  ASSERT_EQ(targets->size(), 2u) << "a list handed out is never changed in place";
  ASSERT_EQ(engine->findPort(a)->joinTargets->size(), 1u);
}

TEST_F(PortLifecycle, JoinsToPortsNotYetLoadedStayInTheConfig) {
  const auto a = add(u"A");
  {
    auto port = engine->findPort(a);
    std::lock_guard guard(port->lock);
    // Written straight into the record, because setJoin ignores ids that no port has.
    port->config.joins = {5, 6};
  }
  engine->rebuildJoinTargets(engine->findPort(a));
  EXPECT_TRUE(engine->findPort(a)->joinTargets->empty());
  add(u"B", true, 6);
  // Port 6 exists now, so the rebuild finds one target. Id 5 still has no port and is kept in the
  // config without a target.
  engine->rebuildJoinTargets(engine->findPort(a));
  EXPECT_EQ(engine->portConfigs()[0].joins, (std::vector<std::int32_t>{5, 6}));
  ASSERT_EQ(engine->findPort(a)->joinTargets->size(), 1u);
}

TEST_F(PortLifecycle, EnabledSwitchOpensAndCloses) {
  ASSERT_TRUE(engine->startEngine());
  const auto id = add(u"A", false);
  auto port = engine->findPort(id);
  {
    std::lock_guard guard(port->lock);
    port->error = u"old";
  }
  engine->setEnabled(id, true);
  // Switching the port on drops the old error text, even before any attempt to open it.
  EXPECT_EQ(errorOf(id), u"");
  EXPECT_FALSE(live(id)) << "setEnabled alone opens nothing";
  engine->applyEnabled(id);
  EXPECT_TRUE(live(id));
  // Applying an unchanged setting to an open port must not open it a second time.
  engine->applyEnabled(id);
  EXPECT_EQ(portEngine.creates().size(), 1u);
  engine->setEnabled(id, false);
  engine->applyEnabled(id);
  EXPECT_FALSE(live(id));
  EXPECT_EQ(portEngine.closes().size(), 1u);
  // An id that no port has is ignored; getting past this call is all that is checked.
  engine->applyEnabled(99);
}

TEST_F(PortLifecycle, FiltersGoToBothCopies) {
  const auto id = add(u"A");
  const Filters f{true, false, true, 0x0001};
  engine->setFilters(id, f);
  auto port = engine->findPort(id);
  // The record holds the filters twice, in the field beside the config and in the config itself,
  // and setFilters has to write both or the two would disagree.
  EXPECT_EQ(port->filters, f);
  EXPECT_EQ(engine->portConfigs()[0].filters, f);
}

TEST_F(PortLifecycle, ReopenClearsTheGuardAndOpensAClosedEnabledPort) {
  ASSERT_TRUE(engine->startEngine());
  // Makes the port one that is enabled but closed, which is the state reopenPort has to deal with.
  portEngine.failCreates(68);
  std::u16string err;
  const auto id = engine->addPort(u"A", err, true, 0);
  portEngine.failCreates(0);
  auto port = engine->findPort(id);
  port->flooded = true;
  port->windowCount = 900;
  port->rate = 9000.0;
  // Moves the clock on, so that windowStart matches below only if the reopen has stamped it anew.
  time.clock.advanceMs(50);
  engine->reopenPort(id);
  EXPECT_FALSE(port->flooded);
  EXPECT_EQ(port->windowCount.load(), 0u);
  EXPECT_EQ(port->windowStart.load(), time.clock.tickMs());
  EXPECT_EQ(port->rate.load(), 0.0);
  EXPECT_TRUE(live(id));
  // The two creates are the refused first one and the reopen; this call finds the port live and
  // adds none.
  engine->reopenPort(id);
  EXPECT_EQ(portEngine.creates().size(), 2u) << "a live port is not opened again";
}

TEST_F(PortLifecycle, ResetStatsClearsCountersOnly) {
  const auto id = add(u"A");
  auto port = engine->findPort(id);
  port->msgs = 5;
  port->bytes = 15;
  port->blocked = 1;
  port->dropped = 2;
  port->notes = 3;
  port->peak = 40.0;
  port->latSum = 9.0;
  port->latMax = 4.0;
  port->latCount = 3;
  port->rate = 12.0;
  port->bpm = 120.0;
  port->flooded = true;
  port->chSeen[3] = 77;
  engine->resetStats(id);
  // The counters cannot be negative, so a sum of 0 means that each one is 0.
  EXPECT_EQ(port->msgs + port->bytes + port->blocked + port->dropped + port->notes + port->latCount, 0u);
  EXPECT_EQ(port->peak.load() + port->latSum.load() + port->latMax.load(), 0.0);
  // The rate, the tempo, the flood mark and the channels seen are not totals, so the reset must
  // leave them as they are.
  EXPECT_EQ(port->rate.load(), 12.0);
  EXPECT_EQ(port->bpm.load(), 120.0);
  EXPECT_TRUE(port->flooded);
  EXPECT_EQ(port->chSeen[3].load(), 77u);
}

}  // namespace
}  // namespace korvel
