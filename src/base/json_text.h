// Writing JSON by hand. Every message and file Korvel writes is built from
// literal pieces and these value texts, so both builds write the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// Appends `text` as a JSON string: quotes around it; tab, line feed, carriage
// return, quote and backslash escaped with a backslash; every other unit
// below U+0020 as \u00xx in lower case; everything else unchanged.
void appendJsonString(std::u16string& out, std::u16string_view text);

// The "%.*f" text of a value: exactly `decimals` digits after the point,
// rounded, trailing zeros kept. A value that is not finite has no JSON form
// and is written as 0 with the same number of decimals.
std::u16string formatFixed(double value, int decimals);
void appendFixed(std::u16string& out, double value, int decimals);

void appendInt(std::u16string& out, std::int64_t value);
void appendUint(std::u16string& out, std::uint64_t value);
inline void appendBool(std::u16string& out, bool value) { out.append(value ? u"true" : u"false"); }

// Appends an ASCII literal piece.
void appendAscii(std::u16string& out, std::string_view piece);

}  // namespace korvel
