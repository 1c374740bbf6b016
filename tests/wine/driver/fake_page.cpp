/*
 * Talks to the fake web view through files in one shared folder. Queries read the logs afresh each
 * time, so they show what is written by then, and a missing log reads as empty. Commands travel
 * the other way as page.in, whose disappearance means the line was taken.
 */
#include "driver/fake_page.h"

#include <sstream>

#include "driver/desktop.h"
#include "driver/korvel_run.h"

namespace korvel::wine {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

std::vector<FakeCall> FakePage::calls() const {
  std::vector<FakeCall> out;
  for (const std::string& line : lines(readFile(folder_ / "calls.log"))) {
    const std::size_t space = line.find(' ');
    // A line without a space is skipped; "1200 Navigate x" becomes tick 1200 and text "Navigate
    // x".
    if (space == std::string::npos) continue;
    out.push_back({std::stoull(line.substr(0, space)), line.substr(space + 1)});
  }
  return out;
}

std::vector<FakeCall> FakePage::calls(const std::string& prefix) const {
  std::vector<FakeCall> out;
  for (auto& call : calls())
    if (call.text.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(call));
  return out;
}

std::vector<std::string> FakePage::posted() const { return lines(readFile(folder_ / "posted.jsonl")); }

std::size_t FakePage::postedWith(const std::string& piece) const {
  std::size_t n = 0;
  for (const std::string& json : posted())
    if (json.find(piece) != std::string::npos) ++n;
  return n;
}

bool FakePage::send(const std::string& line) const {
  const fs::path file = folder_ / "page.in";
  if (!waitUntil([&] { return !fs::exists(file); }, std::chrono::seconds(5))) return false;
  if (!writeFileAtomic(file, line + "\n")) return false;
  // The second wait makes true mean that the line was picked up, not just written. With both waits
  // a call can last about ten seconds.
  return waitUntil([&] { return !fs::exists(file); }, std::chrono::seconds(5));
}

}  // namespace korvel::wine
