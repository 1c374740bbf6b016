/*
 * Turns UTF-16 text into a shared, read-only JSON tree and reads values back out of it. The text
 * is converted to UTF-8, checked for nesting and only then parsed. The accessors in korvel::json
 * raise JsonKindError when the member or element asked for does not fit, while jsonBool,
 * jsonNumber and jsonString answer the same case with a fallback or the empty text. The numeric
 * helpers bring a double into an integer range without an undefined cast.
 */
#include "base/json_reader.h"

#include <cmath>
#include <limits>

#include "platform/text.h"

namespace korvel::json {

namespace {

// Whether the text nests arrays and objects deeper than kMaxDepth, counting
// brackets outside strings. Broken text is left to the parser to refuse.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character too, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // 512 open brackets pass; the 513th refuses the text.
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The pointer aims into the object and lives no longer than it. A member holding JSON null is
// still found, so nullptr means absent or not an object.
const Value* findMember(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

[[noreturn]] void kindError(std::string_view what) { throw JsonKindError(std::string(what)); }

}  // namespace

ObjectRef parseObject(std::u16string_view text) {
  const std::string utf8 = utf16ToUtf8(text);
  if (nestsTooDeep(utf8)) return nullptr;
  Value v = Value::parse(utf8, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return nullptr;  // also the discarded value of a failed parse
  return std::make_shared<const Value>(std::move(v));
}

bool hasMember(const Value& object, std::string_view key) { return findMember(object, key) != nullptr; }

const Value& memberObject(const Value& object, std::string_view key) {
  const Value* v = findMember(object, key);
  if (v == nullptr || !v->is_object()) kindError("member is not an object");
  return *v;
}

const Value& memberArray(const Value& object, std::string_view key) {
  const Value* v = findMember(object, key);
  if (v == nullptr || !v->is_array()) kindError("member is not an array");
  return *v;
}

const Value& memberValue(const Value& object, std::string_view key) {
  const Value* v = findMember(object, key);
  if (v == nullptr) kindError("no such member");
  return *v;
}

std::size_t arraySize(const Value& array) {
  if (!array.is_array()) kindError("not an array");
  return array.size();
}

const Value& elementObject(const Value& array, std::size_t index) {
  // The order of the tests matters: the index is checked before array[index], which does no bounds
  // check of its own on a const array.
  if (!array.is_array() || index >= array.size() || !array[index].is_object()) kindError("element is not an object");
  return array[index];
}

double elementNumber(const Value& array, std::size_t index) {
  if (!array.is_array() || index >= array.size() || !array[index].is_number()) kindError("element is not a number");
  return array[index].get<double>();
}

std::u16string stringify(const Value& value) {
  // Compact, on one line; invalid UTF-8 becomes U+FFFD, where the default handler would throw.
  return utf8ToUtf16(value.dump(-1, ' ', false, Value::error_handler_t::replace));
}

}  // namespace korvel::json

namespace korvel {

bool jsonBool(const json::Value& object, std::string_view key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

double jsonNumber(const json::Value& object, std::string_view key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

std::u16string jsonString(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return utf8ToUtf16(it->get_ref<const std::string&>());
}

std::int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  // Casting an out-of-range double is undefined, so both ends are settled before the cast.
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // As a double this literal rounds to 2^63, the first value that no longer fits, so >= must catch
  // it.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint16_t channelMaskFromNumber(double value) {
  // Saturation comes before the mask: 1e300 gives 65535 and -1e300 gives 0.
  return static_cast<std::uint16_t>(truncateToInt64(value) & 0xFFFF);
}

}  // namespace korvel
