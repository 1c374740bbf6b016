/*
 * Checks the JSON commands that create and remove a loopback pair, the test for a successful
 * answer, and the sending of commands to a simulated MIDI service. A create or remove command is
 * built from the port's name or key, wrapped in the transport's envelope and then sent; the answer
 * comes back both as a result code and as text. The simulation counts outstanding references,
 * which must be back at 0 after a call whether it succeeded or failed.
 */
#include "portengines/wms/loopback_config.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "portengines/wms/loopback_names.h"
#include "sim/sim_midi_service.h"

namespace korvel::wms {
namespace {

std::string ascii(const std::u16string& s) { return utf16ToUtf8(s); }

// Key and identifiers share the name's hash, 3ae255f1: the key ends in it, and the identifiers are
// "vxk", "piano1", the hash, and then "a" or "b" for the side.
TEST(LoopbackConfig, CreateCommandForPianoOne) {
  EXPECT_EQ(ascii(wrapLoopbackCommand(loopbackCreateCommand(u"Piano 1"))),
            "{\"endpointTransportPluginSettings\":{\"{942BF02D-93C0-4EA8-B03E-D51156CA75E1}\":{\"create\":{\"{5a3c9e21-"
            "b7d4-4f06-8000-1cd83ae255f1}\":{\"endpointA\":{\"name\":\"Piano 1\",\"description\":\"Korvel port\","
            "\"uniqueIdentifier\":\"vxkpiano13ae255f1a\"},\"endpointB\":{\"name\":\"Korvel: Piano 1\","
            "\"description\":\"Korvel engine side\",\"uniqueIdentifier\":\"vxkpiano13ae255f1b\",\"umpOnly\":true}}}}}"
            "}");
}

TEST(LoopbackConfig, NamesAreEscapedAndControlUnitsLeftOut) {
  const std::u16string name = u"A\"B\\C\tD";
  const std::string command = ascii(loopbackCreateCommand(name));
  EXPECT_NE(command.find("\"endpointA\":{\"name\":\"A\\\"B\\\\CD\","), std::string::npos) << command;
  EXPECT_NE(command.find("\"endpointB\":{\"name\":\"Korvel: A\\\"B\\\\CD\","), std::string::npos) << command;
  // The tab is gone from the text but not from the key and identifier.
  EXPECT_NE(command.find(ascii(loopbackKey(name))), std::string::npos);
  // Both names show the same text once the tab is dropped, so their keys must differ or the two
  // ports would share one pair.
  EXPECT_NE(loopbackKey(name), loopbackKey(u"A\"B\\CD"));
  EXPECT_NE(command.find("\"uniqueIdentifier\":\"" + ascii(loopbackIdentifier(name)) + "a\""), std::string::npos);
}

TEST(LoopbackConfig, RemoveAndCapabilitiesCommands) {
  EXPECT_EQ(ascii(loopbackRemoveCommand(loopbackKey(u"Piano 1"))),
            "{\"remove\":[\"{5a3c9e21-b7d4-4f06-8000-1cd83ae255f1}\"]}");
  EXPECT_EQ(ascii(loopbackCapabilitiesCommand()), "{\"transportCommand\":{\"commandName\":\"queryCapabilities\"}}");
}

// The cases describe an exact text match, not JSON parsing: a missing brace does no harm, but a
// space after the colon or a capital S makes the answer a failure.
TEST(LoopbackConfig, SuccessTest) {
  struct Case {
    const char16_t* response;
    bool success;
  };
  const Case cases[] = {
      {u"{\"success\":true}", true},   {u"{\"a\":1,\"success\":true,\"b\":2}", true},
      {u"\"success\":true", true},     {u"{\"success\": true}", false},
      {u"{\"success\":false}", false}, {u"{\"Success\":true}", false},
      {u"success:true", false},        {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(loopbackResponseSucceeded(c.response), c.success) << ascii(c.response);
}

TEST(LoopbackConfig, SendReturnsTheAnswerAndReleasesEverything) {
  sim::SimMidiService service;
  std::u16string response;
  EXPECT_EQ(sendLoopbackConfig(wrapLoopbackCommand(loopbackCreateCommand(u"Piano 1")), &response), platform::kSOk);
  EXPECT_TRUE(loopbackResponseSucceeded(response));
  EXPECT_TRUE(service.hasPair(loopbackKey(u"Piano 1")));
  EXPECT_EQ(service.outstandingReferences(), 0);

  service.queueAnswer({platform::kEFail, u"{\"success\":false}"});
  // Emptied so that the text compared below can only come from the second call, which must fill in
  // the answer even when its result code is a failure.
  response.clear();
  EXPECT_EQ(sendLoopbackConfig(wrapLoopbackCommand(loopbackRemoveCommand(loopbackKey(u"Piano 1"))), &response),
            platform::kEFail);
  EXPECT_EQ(ascii(response), "{\"success\":false}");
  EXPECT_EQ(service.outstandingReferences(), 0);
}

TEST(LoopbackConfig, ServiceAnswersOnlyWhileRunningAndSucceeding) {
  sim::SimMidiService service;
  EXPECT_TRUE(serviceAnswers());
  // The call itself succeeds here and only the text says no, so serviceAnswers() has to look at
  // both.
  service.queueAnswer({platform::kSOk, u"{\"success\":false}"});
  EXPECT_FALSE(serviceAnswers());
  service.stopService();
  EXPECT_FALSE(serviceAnswers());
  EXPECT_EQ(service.outstandingReferences(), 0);
}

}  // namespace
}  // namespace korvel::wms
