/*
 * Checks how a port engine is chosen and how starting and stopping the engine uses that choice.
 * The choice tests hand selectPortEngine a variable and a table of fake probes, then compare its
 * result, the recorded selection and the order in which the probes were asked. The probe answers
 * and the selection are shared by the whole process, so a choice test sets both up again before it
 * calls. The EngineStart tests use the fixture's engine and its fake port engine, whose lists of
 * creates and closes show what was opened, in which order, and what was handed back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/notices.h"
#include "engine/engine_fixture.h"
#include "portengines/driver/driver_port_engine.h"
#include "portengines/jack/jack_port_engine.h"
#include "portengines/port_engine_choice.h"

namespace korvel {
namespace {

// The build with JACK names the missing server, the one without the driver.
std::u16string noEngineText() {
  return std::u16string(portEngineRow(PortEngineKind::Jack) != nullptr ? kNoJackServerText : kNoPortDriverText);
}

// Fake availability of the three engines, and which of them were asked.
struct Probes {
  // The askers are static functions with no object to carry state, so their answers are static
  // too. The values last from one test to the next, and a test therefore sets all three before it
  // selects.
  static inline bool wms = false, driver = false, vd = false;
  // One letter per question, in the order asked: "wd" means that Wms was asked first and the
  // driver after it.
  static inline std::string asked;
  static bool askWms() {
    asked += "w";
    return wms;
  }
  static bool askDriver() {
    asked += "d";
    return driver;
  }
  static bool askVd() {
    asked += "v";
    return vd;
  }
  // A slot is found by the numeric value of its kind, so it has to be filled through the kind and
  // not by position. The slots not filled here, Jack's among them, keep their value-initialized
  // state.
  static constexpr PortEngineProbes table = [] {
    PortEngineProbes probes{};
    probes[static_cast<int>(PortEngineKind::Wms)] = &askWms;
    probes[static_cast<int>(PortEngineKind::PortDriver)] = &askDriver;
    probes[static_cast<int>(PortEngineKind::VdVirtualMidi)] = &askVd;
    return probes;
  }();
};

// The download the page offers: JACK's where JACK is built in, else the
// Windows driver's.
std::u16string downloadPage() {
  return std::u16string(portEngineRow(PortEngineKind::Jack) != nullptr
                            ? u"https://jackaudio.org/downloads/"
                            : u"https://www.tobias-erichsen.de/software/virtualmidi.html");
}

// Puts the selection back to "nothing chosen" for the test, and the
// previous selection back afterwards.
class Unselected {
 public:
  Unselected() : scope_(PortEngineKind::None, none_) {
    // A selection still marked as made would be kept without a question to any probe, so the mark
    // is cleared after scope_ has put None in place. The lock is the selection's own and is needed
    // for the write.
    auto& sel = portEngineSelection();
    std::lock_guard guard(sel.lock);
    sel.selected = false;
  }

 private:
  // Declared before scope_, whose constructor takes it. Members are built in this order and
  // destroyed in reverse, so the engine outlives the scope built on it.
  sim::MemoryPortEngine none_;
  ScopedPortEngine scope_;
};

// One row: the value of the variable (nullopt leaves it unset), the three answers, and the kind
// and questions expected. None as the kind also means that selectPortEngine must return false.
struct ChoiceCase {
  std::optional<std::u16string> value;
  bool wms, driver, vd;
  PortEngineKind kind;
  std::string asked;
};

class EngineChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EngineChoice, FollowsTheVariable) {
  const auto& c = GetParam();
  sim::ScopedEnvironment env;
  if (c.value) env.env.set(u"KORVEL_ENGINE", *c.value);
  Unselected fresh;
  Probes::wms = c.wms;
  Probes::driver = c.driver;
  Probes::vd = c.vd;
  // Emptied last, so that only the questions of the call below are counted.
  Probes::asked.clear();
  EXPECT_EQ(selectPortEngine(u"KORVEL_ENGINE", Probes::table), c.kind != PortEngineKind::None);
  EXPECT_EQ(currentPortEngine(), c.kind);
  EXPECT_EQ(Probes::asked, c.asked);
}

using K = PortEngineKind;
// Unset or empty, the variable lets w, d and v be asked in turn up to the first yes: false, true,
// true gives "wd" and PortDriver. The words wms and vd, whatever their letter case here, ask that
// one engine, so u"wMs" with wms false ends in None although the others would say yes. The
// remaining words skip Wms and start at the driver: u"1234567" with no driver gives "dv".
INSTANTIATE_TEST_SUITE_P(Cases, EngineChoice,
                         ::testing::Values(ChoiceCase{std::nullopt, true, true, true, K::Wms, "w"},
                                           ChoiceCase{std::nullopt, false, true, true, K::PortDriver, "wd"},
                                           ChoiceCase{std::nullopt, false, false, true, K::VdVirtualMidi, "wdv"},
                                           ChoiceCase{std::nullopt, false, false, false, K::None, "wdv"},
                                           ChoiceCase{u"", false, true, false, K::PortDriver, "wd"},
                                           ChoiceCase{u"pipewire", true, true, true, K::PortDriver, "d"},
                                           ChoiceCase{u"WMS", true, true, true, K::Wms, "w"},
                                           ChoiceCase{u"wMs", false, true, true, K::None, "w"},
                                           ChoiceCase{u"VD", true, true, true, K::VdVirtualMidi, "v"},
                                           ChoiceCase{u"vd", true, true, false, K::None, "v"},
                                           ChoiceCase{u"driver", true, true, true, K::PortDriver, "d"},
                                           ChoiceCase{u"1234567", true, false, true, K::VdVirtualMidi, "dv"}));

// Where JACK is built (it has a row) it comes after the others, and "jack"
// asks only it.
struct JackChoiceCase {
  std::optional<std::u16string> value;
  // Wms has no column because the test body fixes its answer to false; a w in asked is a question
  // that got a no.
  bool driver, vd, jack;
  PortEngineKind kind;
  std::string asked;
};

class JackChoice : public ::testing::TestWithParam<JackChoiceCase> {};

TEST_P(JackChoice, FollowsTheVariable) {
  // A build with no row for Jack cannot produce the Jack results expected below, so the cases are
  // skipped there and do not fail.
  if (portEngineRow(PortEngineKind::Jack) == nullptr) GTEST_SKIP() << "no JACK in this build";
  const auto& c = GetParam();
  // Static, so that the lambda in the constexpr table can read it without a capture.
  static bool jack = false;
  static constexpr PortEngineProbes withJack = [] {
    // Starts from the three shared probes and fills Jack's slot only. All four write to the same
    // string, which is how their order can be compared.
    PortEngineProbes probes = Probes::table;
    probes[static_cast<int>(PortEngineKind::Jack)] = [] {
      Probes::asked += "j";
      return jack;
    };
    return probes;
  }();
  sim::ScopedEnvironment env;
  if (c.value) env.env.set(u"KORVEL_ENGINE", *c.value);
  Unselected fresh;
  Probes::wms = false;
  Probes::driver = c.driver;
  Probes::vd = c.vd;
  jack = c.jack;
  Probes::asked.clear();
  EXPECT_EQ(selectPortEngine(u"KORVEL_ENGINE", withJack), c.kind != PortEngineKind::None);
  EXPECT_EQ(currentPortEngine(), c.kind);
  EXPECT_EQ(Probes::asked, c.asked);
}

// Unset, with the others unavailable, the questions run "wdvj" and reach Jack last; a driver that
// says yes ends them at "wd". The word driver is only a starting point and still falls through to
// Jack ("dvj"), while vd and wms ask one probe and give None even though Jack is there.
INSTANTIATE_TEST_SUITE_P(Cases, JackChoice,
                         ::testing::Values(JackChoiceCase{std::nullopt, false, false, true, K::Jack, "wdvj"},
                                           JackChoiceCase{std::nullopt, false, false, false, K::None, "wdvj"},
                                           JackChoiceCase{std::nullopt, true, false, true, K::PortDriver, "wd"},
                                           JackChoiceCase{u"JACK", true, true, true, K::Jack, "j"},
                                           JackChoiceCase{u"jack", true, true, false, K::None, "j"},
                                           JackChoiceCase{u"driver", false, false, true, K::Jack, "dvj"},
                                           JackChoiceCase{u"vd", false, false, true, K::None, "v"},
                                           JackChoiceCase{u"wms", false, false, true, K::None, "w"}));

// A word that names no engine is said so, with the words there are; one
// that names an engine, or none at all, says nothing.
TEST(EngineChoiceWord, AnUnknownWordIsRefusedWithTheKnownOnes) {
  struct Case {
    std::optional<std::u16string> value;
    bool notice;
  };
  for (const Case& c :
       {Case{u"pipewire", true}, Case{u"x", true}, Case{u"Wms", false}, Case{u"", false}, Case{std::nullopt, false}}) {
    sim::ScopedEnvironment env;
    if (c.value) env.env.set(u"KORVEL_ENGINE", *c.value);
    Unselected fresh;
    // With no engine available every round fails to select one, so a notice can only come from the
    // word itself: u"Wms" fails too, but silently.
    Probes::wms = Probes::driver = Probes::vd = false;
    // The notices are shared as well; what earlier rounds or tests left behind must not be
    // counted.
    notices().drain();
    selectPortEngine(u"KORVEL_ENGINE", Probes::table);
    const std::vector<std::u16string> posted = notices().drain();
    // An ASSERT and not an EXPECT, because posted.front() below needs an element to read.
    ASSERT_EQ(posted.size(), c.notice ? 1u : 0u) << ::testing::PrintToString(c.value);
    if (!c.notice) continue;
    // The rows that get this far all hold a value, so *c.value is defined. The notice is JSON
    // text, hence the backslash before each quote around the word.
    std::u16string expected = u"{\"kind\":\"error\",\"text\":\"KORVEL_ENGINE \\\"" + *c.value +
                              u"\\\" names no port engine; the words are wms, vd";
    if (portEngineRow(PortEngineKind::Jack) != nullptr) expected += u", jack";
    EXPECT_EQ(posted.front(), expected + u".\"}");
  }
}

// Follows one selection through three calls. The first asks w, d, v and fails; the second starts
// over and gets its yes at d; the third returns true without a question, although Wms is available
// by then and the variable names vd. So asked is "wdv" followed by "wd".
TEST(EngineChoiceMemory, ASuccessIsFinalAndAFailureIsTriedAgain) {
  sim::ScopedEnvironment env;
  Unselected fresh;
  Probes::wms = Probes::driver = Probes::vd = false;
  Probes::asked.clear();
  EXPECT_FALSE(selectPortEngine(u"KORVEL_ENGINE", Probes::table));
  Probes::driver = true;
  EXPECT_TRUE(selectPortEngine(u"KORVEL_ENGINE", Probes::table));
  Probes::wms = true;
  env.env.set(u"KORVEL_ENGINE", u"vd");
  EXPECT_TRUE(selectPortEngine(u"KORVEL_ENGINE", Probes::table));
  EXPECT_EQ(currentPortEngine(), PortEngineKind::PortDriver);
  EXPECT_EQ(Probes::asked, "wdvwd");
}

using EngineStart = EngineTest;

TEST_F(EngineStart, OpensEnabledPortsInTableOrder) {
  const auto a = add(u"A"), off = add(u"Off", false), b = add(u"B");
  // The table now reads B, A, Off. The creates expected below therefore tell the table's order
  // from the order of adding, which would give A first.
  engine->movePort(b, 0);
  EXPECT_TRUE(engine->startEngine());
  EXPECT_TRUE(engine->running);
  EXPECT_EQ(portEngine.creates(), (std::vector<std::u16string>{u"B", u"A"}));
  EXPECT_TRUE(live(a));
  EXPECT_FALSE(live(off));
  EXPECT_EQ(engine->getSdkUrl(), downloadPage());
  EXPECT_EQ(engine->getStartError(), u"");
}

// A refused port does not fail the start: startEngine returns true and the text stays on the port.
// The second start finds the engine running and tries no create, though it would succeed now, so
// the count stays at the one refused attempt.
TEST_F(EngineStart, APortThatFailsKeepsItsErrorAndStartWhileRunningReopensNothing) {
  const auto a = add(u"A");
  portEngine.failCreates(68);
  EXPECT_TRUE(engine->startEngine());
  EXPECT_EQ(errorOf(a), u"All 64 ports are in use. Delete one first.");
  portEngine.failCreates(0);
  EXPECT_TRUE(engine->startEngine());
  EXPECT_FALSE(live(a));
  EXPECT_EQ(portEngine.creates().size(), 1u);
}

TEST_F(EngineStart, StopClosesEveryPortAndAllowsAnotherStart) {
  add(u"A");
  add(u"B");
  ASSERT_TRUE(engine->startEngine());
  engine->stopEngine();
  EXPECT_FALSE(engine->running);
  EXPECT_EQ(portEngine.closes(), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(portEngine.openCount(), 0);
  // Nothing is open any more, so the second stop must add no close to the two already recorded.
  engine->stopEngine();
  EXPECT_EQ(portEngine.closes().size(), 2u);
  ASSERT_TRUE(engine->startEngine());
  EXPECT_EQ(portEngine.openCount(), 2);
}

TEST_F(EngineStart, WithoutAnEngineTheStartFailsUntilOneIsInstalled) {
  Unselected fresh;
  // startEngine takes no probe table, so the fake one is put in place for it by this scope.
  ScopedPortEngineProbes probes(Probes::table);
  Probes::wms = Probes::driver = Probes::vd = false;
  const auto a = add(u"A");
  EXPECT_FALSE(engine->startEngine());
  EXPECT_FALSE(engine->running);
  EXPECT_EQ(engine->getStartError(), noEngineText());
  EXPECT_EQ(engine->getSdkUrl(), downloadPage());
  EXPECT_FALSE(live(a));
  EXPECT_EQ(engine->portConfigs().size(), 1u);

  // The failed start left no selection behind, so this one asks the probes again. The port added
  // in between opens without being added anew, and the old error text has to go.
  Probes::driver = true;
  EXPECT_TRUE(engine->startEngine());
  EXPECT_EQ(engine->getStartError(), u"");
  EXPECT_EQ(currentPortEngine(), PortEngineKind::PortDriver);
  EXPECT_TRUE(live(a));
  // Stopped by hand because the engine belongs to the fixture and outlives the scopes above; a
  // stop from its destructor would run with the previous selection back in place.
  engine->stopEngine();
}

TEST_F(EngineStart, TheEngineStopsWhenDestroyed) {
  add(u"A");
  ASSERT_TRUE(engine->startEngine());
  // No stopEngine before this: the destructor has to close the port. The port engine is the
  // fixture's own, so its record can still be read afterwards.
  engine.reset();
  EXPECT_EQ(portEngine.closes(), std::vector<std::u16string>{u"A"});
}

}  // namespace
}  // namespace korvel
