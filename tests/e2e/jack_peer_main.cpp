// A JACK client standing for a hardware keyboard, for the page's tests
// against the real program: it registers a physical MIDI output
// "NAME:send" (as JACK's ALSA bridge registers its ports) and writes each
// line of standard input, bytes in hexadecimal ("90 3c 64"), as one event.
// It ends at the end of its input, letting the port go with it.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/jack_client.h"

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "korvel-keys";
  korvel::sim::JackClient keyboard(name, 1, true);
  if (!keyboard.ok()) {
    std::fprintf(stderr, "korvel_jack_peer: no JACK server answers\n");
    return 1;
  }
  std::printf("%s\n", keyboard.sendPort().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::vector<std::uint8_t> bytes;
    for (std::string word; words >> word;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    if (!bytes.empty()) keyboard.send(std::move(bytes));
  }
  keyboard.waitForSent();
  return 0;
}
