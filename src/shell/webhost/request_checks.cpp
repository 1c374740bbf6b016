/*
 * Judges a request by its text and a client's traffic by its counts. splitTarget yields the path
 * that pagePath turns into a file name for readPageFile, and the query that queryValue searches;
 * their views point into the caller's text and must not outlive it. FrameCounter finds how many
 * frames a chunk of bytes starts, which is the number FrameRate::admit takes. The three classes
 * carry state from call to call without a lock, so each client needs its own objects.
 */
#include "shell/webhost/request_checks.h"

#include <algorithm>
#include <string>

namespace korvel::webhost {

namespace {

// ASCII letters only, whatever the locale; other bytes must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool hostAllowed(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  const std::string_view name = host.substr(0, colon);
  if (!equalsNoCase(name, "127.0.0.1") && !equalsNoCase(name, "localhost")) return false;
  // Browsers leave out the default port.
  if (colon == std::string_view::npos) return port == 80;
  // Compared as text, so "localhost:08080" and "localhost:" are refused for port 8080.
  return host.substr(colon + 1) == std::to_string(port);
}

bool originAllowed(std::string_view origin, std::string_view host, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  // The Host is checked first because the origin is only compared with it: a foreign name in both
  // headers would match. The size check keeps the substr calls in range.
  if (!hostAllowed(host, port) || origin.size() <= scheme.size()) return false;
  return equalsNoCase(origin.substr(0, scheme.size()), scheme) && equalsNoCase(origin.substr(scheme.size()), host);
}

bool constantTimeEquals(std::string_view given, std::string_view expected) {
  // A wrong length is noted here instead of returned at once, so the loop still runs over all of
  // `expected`.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Zero stands in for the bytes a short `given` lacks; the result is already false by then.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = static_cast<unsigned char>(diff | (g ^ static_cast<unsigned char>(expected[i])));
  }
  return diff == 0;
}

std::optional<std::string_view> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The first match wins: "token=a&token=b" gives "a". A name without "=" gives an empty value,
    // which differs from the nothing of an absent name.
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Target splitTarget(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> pagePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must lie inside the path: "/%4" is refused, "/%41" becomes "/A".
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Decoded once only: "%252e" becomes the text "%2e" and stays so. An encoded slash becomes a
      // real one and separates segments below.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }

  // Segments are checked after decoding, so "%2e%2e" is a ".." like any other.
  std::string out;
  std::size_t at = 1;
  while (at <= decoded.size()) {
    std::size_t slash = decoded.find('/', at);
    if (slash == std::string::npos) slash = decoded.size();
    const std::string_view segment = std::string_view(decoded).substr(at, slash - at);
    // Dot files (".env", ".git/") are no part of a page, and "." and ".."
    // would lead elsewhere.
    if (!segment.empty() && segment.front() == '.') return std::nullopt;
    // Empty segments are dropped, so "/a//b" gives "a/b"; readPageFile finds nothing for a path
    // that holds one.
    if (!segment.empty()) {
      if (!out.empty()) out += '/';
      out += segment;
    }
    at = slash + 1;
  }
  // `decoded` has at least the leading slash, so back() is valid. "/" gives "index.html" and
  // "/img/" gives "img/index.html".
  if (decoded.back() == '/') out += out.empty() ? "index.html" : "/index.html";
  return out;
}

std::string_view contentType(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  const std::size_t slash = fileName.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = fileName.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  };
  for (const Type& t : kTypes) {
    if (equalsNoCase(ext, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

ConnectionCaps connectionCaps(std::uint64_t descriptorLimit) {
  // A limit too small to keep the reserve still lets a page connect.
  const std::uint64_t budget =
      descriptorLimit >= 2 * kReservedDescriptors ? descriptorLimit - kReservedDescriptors : descriptorLimit / 2;
  // A limit of 1024 gives a budget of 960, so 256 connections and 64 without the token; a limit of
  // 100 gives 50 and 12. The floors of 2 and 1 hold even for a limit of 0.
  const std::size_t total =
      static_cast<std::size_t>(std::max<std::uint64_t>(2, std::min<std::uint64_t>(kMaxConnections, budget)));
  return {total, std::max<std::size_t>(1, std::min(kMaxUnauthenticated, total / 4))};
}

bool CommandRate::admit(Clock::time_point now) {
  // Until the ring is full there is no command kMax places back to compare with, and the unused
  // entries must not be read as times.
  if (count_ == kMax) {
    // arrivals_[next_] is the oldest of the last kMax; this one would be
    // the kMax + 1st within a second of it.
    if (now - arrivals_[next_] < std::chrono::seconds(1)) return false;
  } else {
    ++count_;
  }
  // Only admitted commands are stored, so a client that keeps sending while refused is let in
  // again once its oldest stored command is a second old.
  arrivals_[next_] = now;
  next_ = (next_ + 1) % kMax;
  return true;
}

std::size_t FrameCounter::feed(const unsigned char* bytes, std::size_t size) {
  std::size_t frames = 0;
  while (size > 0) {
    // Payload bytes are skipped in one step and may run over many calls; payloadLeft_ remembers
    // the rest.
    if (payloadLeft_ > 0) {
      const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, size));
      payloadLeft_ -= skip;
      bytes += skip;
      size -= skip;
      continue;
    }
    header_[have_++] = *bytes++;
    --size;
    if (have_ < 2) continue;
    const unsigned length7 = header_[1] & 0x7Fu;
    const std::size_t lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    // The second byte tells the header's full size. With 0xFE the length field is 126 and the mask
    // bit is set: 2 + 2 + 4 = 8 bytes. The sum never exceeds 14, so header_ can't overflow.
    const std::size_t need = 2 + lengthBytes + ((header_[1] & 0x80u) != 0 ? 4 : 0);
    if (have_ < need) continue;
    std::uint64_t length = length7;
    if (lengthBytes > 0) {
      length = 0;
      // The extended length is big-endian: 0x01 0x00 gives 256.
      for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | header_[2 + i];
    }
    payloadLeft_ = length;
    // The frame counts as soon as its header ends, before its payload arrives. With an empty
    // payload the next byte starts a new header.
    have_ = 0;
    ++frames;
  }
  return frames;
}

bool FrameRate::admit(std::size_t frames, Clock::time_point now) {
  const std::int64_t slot = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / 100;
  // After a gap of ten slots or more no old count is within the last second, and clearing all at
  // once avoids a long loop.
  if (slot - lastSlot_ >= kSlots) {
    counts_.fill(0);
  } else {
    // Slots passed since the last call still hold counts from ten slots earlier. Going from slot
    // 57 to 60 clears entries 8, 9 and 0.
    for (std::int64_t s = lastSlot_ + 1; s <= slot; ++s) counts_[static_cast<std::size_t>(s % kSlots)] = 0;
  }
  if (slot > lastSlot_) lastSlot_ = slot;
  // Added before the check, so refused frames count too, unlike in CommandRate. A time earlier
  // than lastSlot_ is counted in lastSlot_.
  counts_[static_cast<std::size_t>(lastSlot_ % kSlots)] += frames;
  std::size_t total = 0;
  for (const std::size_t c : counts_) total += c;
  return total <= kMax;
}

}  // namespace korvel::webhost
