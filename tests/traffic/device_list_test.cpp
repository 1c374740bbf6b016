/*
 * Drives rescanDevices against simulated WinMM inputs and checks the resulting device table, ids
 * and statistics. A test sets the inputs, rescans, then reads records by key, which is the input's
 * name, a # and a number counted among inputs of that name. Changes to the simulated inputs reach
 * the table at the next rescan, so the order of unplugging, rescanning and checking matters. The
 * watch test adds an open input to that cycle, and the statistics test moves the clock by hand.
 */
#include "traffic/device_list.h"

#include <gtest/gtest.h>

#include "traffic/device_fixture.h"
#include "traffic/watched_inputs.h"

namespace korvel {
namespace {

using DeviceList = DeviceFixture;
using Keys = std::vector<std::u16string>;

// Records are matched by key, not by physical interface: once the first twin is gone, the other is
// enumerated at index 0, becomes #0 and so inherits id 1000.
TEST_F(DeviceList, TwinInterfacesGetNumberedKeysAndTheSurvivorTakesTheFirstId) {
  midi.setInputs({u"USB MIDI", u"USB MIDI"});
  rescanDevices(engine);
  ASSERT_EQ(keys(), (Keys{u"USB MIDI#0", u"USB MIDI#1"}));
  EXPECT_EQ(deviceByKey(u"USB MIDI#0")->id, 1000);
  EXPECT_EQ(deviceByKey(u"USB MIDI#1")->id, 1001);

  midi.unplugInput(0);  // only the second interface is still enumerated
  rescanDevices(engine);
  ASSERT_EQ(keys(), (Keys{u"USB MIDI#0"}));
  EXPECT_EQ(deviceByKey(u"USB MIDI#0")->id, 1000);
  EXPECT_EQ(deviceByKey(u"USB MIDI#0")->deviceIndex, 0u);
}

TEST_F(DeviceList, AWatchedDeviceThatDisappearsStaysWithItsInputOpen) {
  midi.setInputs({u"USB MIDI", u"USB MIDI"});
  rescanDevices(engine);
  const auto second = deviceByKey(u"USB MIDI#1");
  ASSERT_TRUE(watchDevice(engine, second->id, true));

  midi.unplugInput(0);
  // Emptying the call log drops what the watch recorded, so the empty check below covers the
  // rescan alone.
  midi.clearCalls();
  rescanDevices(engine);
  ASSERT_EQ(keys(), (Keys{u"USB MIDI#0", u"USB MIDI#1"}));
  EXPECT_FALSE(second->present);
  EXPECT_TRUE(second->watching);
  EXPECT_NE(second->inputHandle, nullptr);
  EXPECT_EQ(second->deviceIndex, 1u) << "an open input keeps the index it was opened with";
  EXPECT_TRUE(midi.callNames().empty());

  ASSERT_TRUE(watchDevice(engine, second->id, false));
  rescanDevices(engine);
  EXPECT_EQ(keys(), (Keys{u"USB MIDI#0"}));
}

TEST_F(DeviceList, IdsSurviveAReplugBetweenRescansButNotARescanWhileGone) {
  midi.setInputs({u"Keys", u"Pads"});
  rescanDevices(engine);
  const std::int32_t padsId = deviceByKey(u"Pads#0")->id;

  midi.unplugInput(1);
  midi.addInput(u"Pads");
  rescanDevices(engine);
  EXPECT_EQ(deviceByKey(u"Pads#0")->id, padsId);

  midi.unplugInput(1);
  rescanDevices(engine);
  EXPECT_EQ(keys(), (Keys{u"Keys#0"}));
  // The rescan dropped the Pads record with its id 1001; ids are handed out in sequence and not
  // reused, so the newcomer gets 1002.
  midi.addInput(u"Pads");
  rescanDevices(engine);
  ASSERT_NE(deviceByKey(u"Pads#0"), nullptr);
  EXPECT_EQ(deviceByKey(u"Pads#0")->id, 1002);
}

TEST_F(DeviceList, LeavesOutPortsInAnyCaseAndInputsWhoseCapabilitiesFail) {
  addPortRecord(u"Piano 1");
  // Korvel's port and the failing input take no number from the same-named inputs after them.
  midi.setInputs({u"PIANO 1", u"Synth", u"Synth", u"Synth", u"synth", u"piano 1"});
  midi.setInputCapsFail(1, true);
  rescanDevices(engine);
  // Port names match in any case, yet keys are case-sensitive, so "synth" starts its own count at
  // #0. Index 1 failed, which puts Synth#0 at index 2.
  EXPECT_EQ(keys(), (Keys{u"Synth#0", u"Synth#1", u"synth#0"}));
  EXPECT_EQ(deviceByKey(u"Synth#0")->deviceIndex, 2u);
  EXPECT_EQ(deviceByKey(u"Synth#1")->deviceIndex, 3u);
  for (const auto& d : engine.devices) {
    EXPECT_EQ(d->transport, u"MIDI 1.0");
    EXPECT_TRUE(d->present);
    EXPECT_EQ(d->engine, &engine);
  }
}

TEST_F(DeviceList, DoesNothingWhileTheEngineIsNotRunning) {
  midi.setInputs({u"Keys"});
  rescanDevices(engine);
  built.stop();
  midi.setInputs({u"Pads"});
  rescanDevices(engine);
  EXPECT_EQ(keys(), (Keys{u"Keys#0"}));
  EXPECT_TRUE(deviceByKey(u"Keys#0")->present);
}

TEST_F(DeviceList, StatsDecayTheRateOncePerCallAfter300QuietMilliseconds) {
  midi.setInputs({u"Keys", u"Pads"});
  rescanDevices(engine);
  const auto keysDevice = deviceByKey(u"Keys#0");
  keysDevice->msgs = 7;
  keysDevice->rate = 10.0;
  keysDevice->windowStart = clock.clock.tickMs();

  clock.clock.advanceMs(300);
  auto stats = collectDeviceStats(engine);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].id, keysDevice->id);
  EXPECT_EQ(stats[0].key, u"Keys#0");
  EXPECT_EQ(stats[0].name, u"Keys");
  EXPECT_EQ(stats[0].transport, u"MIDI 1.0");
  EXPECT_TRUE(stats[0].present);
  EXPECT_FALSE(stats[0].watch);
  EXPECT_EQ(stats[0].msgs, 7u);
  EXPECT_DOUBLE_EQ(stats[0].rate, 10.0) << "300 ms of quiet is not yet more than 300";
  EXPECT_EQ(stats[1].key, u"Pads#0");

  clock.clock.advanceMs(1);
  // Decay multiplies by 0.6: 10 to 6, then 3.6. Collecting is not a pure read, as the call changes
  // the stored rate.
  EXPECT_DOUBLE_EQ(collectDeviceStats(engine)[0].rate, 6.0);
  EXPECT_DOUBLE_EQ(collectDeviceStats(engine)[0].rate, 3.6) << "no time passed, still one decay per call";

  keysDevice->rate = 0.06;
  EXPECT_EQ(collectDeviceStats(engine)[0].rate, 0.0) << "0.036 shows as 0";
  EXPECT_DOUBLE_EQ(keysDevice->rate.load(), 0.036);
}

}  // namespace
}  // namespace korvel
