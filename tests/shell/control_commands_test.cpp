/*
 * Tests the text side of remote control: turning command-line arguments into a request, and a
 * status document into a table for people. A request is either a JSON command line, a status or
 * help request, or invalid with a message that says why. The table has to cope with documents that
 * lack members or are not JSON at all, since it must still give the user something to read.
 */
#include "shell/control_commands.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace korvel {
namespace {

TEST(ControlArguments, BecomeCommandLines) {
  // Numbers may be decimal or hexadecimal and are sent as decimal: 0x20903C64 becomes 546323556. A
  // filters command states every value, so flags that are not named are sent as false and missing
  // channels as 65535, meaning all 16. The text after raw is passed on unchanged.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"add", "Piano \"1\""}, R"({"cmd":"add","name":"Piano \"1\""})"},
      {{"remove", "3"}, R"({"cmd":"remove","id":3})"},
      {{"rename", "2", "Synth"}, R"({"cmd":"rename","id":2,"name":"Synth"})"},
      {{"enable", "4", "off"}, R"({"cmd":"enable","id":4,"on":false})"},
      {{"enable", "4", "on"}, R"({"cmd":"enable","id":4,"on":true})"},
      {{"filters", "1", "clock", "channels=0x0001"},
       R"({"cmd":"filters","id":1,"clock":true,"sense":false,"sysex":false,"channels":1})"},
      {{"filters", "1"}, R"({"cmd":"filters","id":1,"clock":false,"sense":false,"sysex":false,"channels":65535})"},
      {{"join", "1", "2", "on"}, R"({"cmd":"join","id":1,"to":2,"on":true})"},
      {{"reopen", "5"}, R"({"cmd":"reopen","id":5})"},
      {{"send", "1", "0x20903C64"}, R"({"cmd":"send","id":1,"words":[546323556]})"},
      {{"send", "1", "0x30030102", "50331648"}, R"({"cmd":"send","id":1,"words":[805503234,50331648]})"},
      {{"quit"}, R"({"cmd":"quit"})"},
      {{"raw", R"({"cmd":"retry"})"}, R"({"cmd":"retry"})"},
  };
  for (const auto& c : cases) {
    const auto r = parseControlArguments(c.args);
    // Stops at a refused request and prints its message, since the command text would mean nothing
    // then.
    ASSERT_EQ(r.kind, ControlRequest::Kind::Command) << c.args[0] << ": " << r.message;
    EXPECT_EQ(utf16ToUtf8(r.command), c.line);
  }
}

TEST(ControlArguments, RefuseWhatCannotBeSent) {
  // Several cases sit just past a limit: 0x100000000 is one more than 32 bits can hold, channels
  // 70000 exceed 16 bits, and send takes neither zero words nor five. Raw text must be an object,
  // so the array is refused although it is valid JSON. Surplus words, as in "quit now", are
  // refused rather than ignored.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"add"},
      {"remove", "three"},
      {"enable", "1", "maybe"},
      {"filters", "1", "channels=70000"},
      {"filters", "1", "loud"},
      {"join", "1", "2"},
      {"send", "1"},
      {"send", "1", "1", "2", "3", "4", "5"},
      {"send", "1", "0x100000000"},
      {"raw", "[1,2]"},
      {"status", "--yaml"},
      {"quit", "now"},
  };
  for (const auto& args : cases) {
    const auto r = parseControlArguments(args);
    // The first case has no arguments, so args[0] may only be read when the list is not empty.
    EXPECT_EQ(r.kind, ControlRequest::Kind::Invalid) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(r.message.empty());
  }
}

TEST(ControlArguments, KnowStatusAndHelp) {
  EXPECT_EQ(parseControlArguments({"status"}).kind, ControlRequest::Kind::Status);
  EXPECT_TRUE(parseControlArguments({"status", "--json"}).json);
  EXPECT_EQ(parseControlArguments({"--help"}).kind, ControlRequest::Kind::Help);
  for (const char* verb : {"status", "add", "remove", "rename", "enable", "filters", "join", "send", "quit", "raw"}) {
    // The spaces around the verb make sure it is found as an entry of its own in the usage text
    // and not as part of another word.
    EXPECT_NE(controlUsage().find(std::string("  ") + verb + " "), std::string::npos) << verb;
  }
}

TEST(StatusTable, ShowsEveryPortAndSurvivesOddDocuments) {
  const std::string table = formatStatusTable(
      uR"({"running":false,"answering":true,"busyMs":0,"ports":[{"id":1,"name":"Loop A","live":false,"flood":false,"msgs":12,"blocked":0,"dropped":0,"peak":3,"lat":0.0,"bpm":0.0,"err":"The Korvel port driver isn't installed."}]})");
  EXPECT_NE(table.find("no port engine running"), std::string::npos);
  EXPECT_NE(table.find("Loop A"), std::string::npos);
  EXPECT_NE(table.find("The Korvel port driver isn't installed."), std::string::npos);
  EXPECT_NE(formatStatusTable(uR"({"running":true,"answering":true,"busyMs":0,"ports":[]})").find("No ports."),
            std::string::npos);
  // Text that does not parse gives a sentence to the user instead of an empty table.
  EXPECT_NE(formatStatusTable(u"not json").find("does not hold"), std::string::npos);
  const std::string lost = formatStatusTable(
      uR"({"running":false,"answering":true,"busyMs":0,"ports":[],"error":"The JACK server stopped.","engine":"JACK","server":"default","client":"Korvel-0a1b2c"})");
  // When the engine has stopped, the table still names it with its server and client, and shows
  // the error as well.
  EXPECT_NE(lost.find("Port engine: JACK, server \"default\", client \"Korvel-0a1b2c\""), std::string::npos) << lost;
  EXPECT_NE(lost.find("The JACK server stopped."), std::string::npos) << lost;
  // Ports of the wrong kind count as an empty list, and the missing members do no harm.
  EXPECT_NE(formatStatusTable(uR"({"ports":7})").find("No ports."), std::string::npos);
}

}  // namespace
}  // namespace korvel
