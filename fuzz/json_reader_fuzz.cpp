// Page commands, the command file and the settings file all go through the
// object reader and the typed readers; none of them may raise or crash on any
// text, and an object that parses must survive being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json_reader.h"
#include "platform/text.h"

namespace {

void readEveryMember(const korvel::json::Value& object) {
  using namespace korvel;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    (void)jsonBool(object, key, true);
    const double number = jsonNumber(object, key, 0.5);
    (void)truncateToInt32(number);
    (void)truncateToInt64(number);
    (void)jsonString(object, key);
    try {
      if (it->is_object()) readEveryMember(json::memberObject(object, key));
      if (it->is_array()) {
        const json::Value& array = json::memberArray(object, key);
        for (std::size_t i = 0; i < json::arraySize(array); ++i) {
          if (array[i].is_object()) readEveryMember(json::elementObject(array, i));
          if (array[i].is_number()) (void)json::elementNumber(array, i);
        }
      }
      (void)json::memberValue(object, key);
    } catch (const json::JsonKindError&) {
      // Raised only for a kind checked just above: that is a fault.
      std::abort();
    }
  }
  // Keys that are not there give the fallbacks.
  if (!json::hasMember(object, "\x01missing") && jsonNumber(object, "\x01missing", 7.0) != 7.0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  // The page sends UTF-16; half the inputs are taken as UTF-8 text made
  // UTF-16 leniently, the rest as raw UTF-16 units (lone surrogates too).
  std::u16string text;
  if (size > 0 && (data[0] & 1) != 0) {
    for (std::size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    text = utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  const json::ObjectRef object = json::parseObject(text);
  if (!object) return 0;
  if (!object->is_object()) std::abort();
  readEveryMember(*object);
  const std::u16string again = json::stringify(*object);
  const json::ObjectRef reparsed = json::parseObject(again);
  if (!reparsed || json::stringify(*reparsed) != again) std::abort();
  return 0;
}
