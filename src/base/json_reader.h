// Reading JSON from outside: page commands, the command file, the settings
// file. Parsing never raises; the typed readers give defaults for missing or
// mistyped single values; the object and array accessors raise JsonKindError
// and are used only after hasMember, by callers that say what a wrong kind
// means for them.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::json {

using Value = nlohmann::json;
// A parsed object, shared so that a job can carry it to the engine worker.
using ObjectRef = std::shared_ptr<const Value>;

// Documents nested deeper than this are refused as a whole: nothing Korvel
// reads is nested more than a few levels, and a bound keeps serialising the
// page's state from exhausting the stack.
inline constexpr int kMaxDepth = 512;

class JsonKindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object when the whole text is one JSON object; null otherwise (a
// top-level array, number, string, literal, broken or empty text).
ObjectRef parseObject(std::u16string_view text);

bool hasMember(const Value& object, std::string_view key);

// Raising accessors: the member or element of that kind, else JsonKindError.
const Value& memberObject(const Value& object, std::string_view key);
const Value& memberArray(const Value& object, std::string_view key);
const Value& memberValue(const Value& object, std::string_view key);
std::size_t arraySize(const Value& array);
const Value& elementObject(const Value& array, std::size_t index);
double elementNumber(const Value& array, std::size_t index);

// The JSON text of any value.
std::u16string stringify(const Value& value);

}  // namespace korvel::json

namespace korvel {

// Never raise. No conversion between kinds: 1 is not a boolean, "3" is not a
// number, null is no value of any kind.
bool jsonBool(const json::Value& object, std::string_view key, bool fallback);
double jsonNumber(const json::Value& object, std::string_view key, double fallback);
std::u16string jsonString(const json::Value& object, std::string_view key);

// A number's integer part, truncated toward zero. Values beyond the range
// saturate at its ends; not-a-number gives 0.
std::int32_t truncateToInt32(double value);
std::int64_t truncateToInt64(double value);

// A port's channel mask from a number, the same for the settings file and
// the "filters" command: the integer part with its low 16 bits kept, so
// 2^33 + 1 is 1 and -1 is 65535.
std::uint16_t channelMaskFromNumber(double value);

}  // namespace korvel
