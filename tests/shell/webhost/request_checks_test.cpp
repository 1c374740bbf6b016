#include "shell/webhost/request_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace korvel::webhost {
namespace {

TEST(RequestChecks, HostMustNameTheLoopbackServerOnItsPort) {
  struct Case {
    const char* host;
    std::uint16_t port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 8080, true},
      {"LocalHost:8080", 8080, true},
      {"127.0.0.1:8081", 8080, false},     // another port
      {"127.0.0.1", 8080, false},          // port left out
      {"evil.example:8080", 8080, false},  // DNS rebinding
      {"127.0.0.1.evil.example:8080", 8080, false},
      {"localhost:8080.evil", 8080, false},
      {"[::1]:8080", 8080, false},
      {"", 8080, false},
      {"127.0.0.1", 80, true},  // the default port is left out by browsers
      {"localhost:80", 80, true},
  };
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, c.port), c.allowed) << c.host << " port " << c.port;
}

TEST(RequestChecks, OriginMustBeThePagesOwn) {
  struct Case {
    const char* origin;
    const char* host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:5000", "127.0.0.1:5000", true},
      {"http://localhost:5000", "localhost:5000", true},
      {"http://localhost:5000", "127.0.0.1:5000", false},  // same machine, other origin
      {"https://127.0.0.1:5000", "127.0.0.1:5000", false},
      {"http://evil.example", "127.0.0.1:5000", false},
      {"http://evil.example:5000", "evil.example:5000", false},  // a rebound name
      {"null", "127.0.0.1:5000", false},                         // a sandboxed frame or a file
      {"", "127.0.0.1:5000", false},
      {"http://127.0.0.1:5000/", "127.0.0.1:5000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(originAllowed(c.origin, c.host, 5000), c.allowed) << c.origin << " " << c.host;
}

TEST(RequestChecks, TokenComparisonNeedsEveryCharacter) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(constantTimeEquals(token, token));
  EXPECT_FALSE(constantTimeEquals("", token));
  EXPECT_FALSE(constantTimeEquals(token.substr(0, 31), token));
  EXPECT_FALSE(constantTimeEquals(token + "0", token));
  EXPECT_FALSE(constantTimeEquals("0123456789abcdef0123456789abcdee", token));
  EXPECT_FALSE(constantTimeEquals("1123456789abcdef0123456789abcdef", token));
  // A given text that runs past the expected one and agrees on the prefix.
  EXPECT_FALSE(constantTimeEquals(std::string(token) + std::string(1, '\0'), token));
}

TEST(RequestChecks, TokenIsFoundInTheQuery) {
  EXPECT_EQ(queryValue("token=abc", "token"), "abc");
  EXPECT_EQ(queryValue("x=1&token=abc&y=2", "token"), "abc");
  EXPECT_EQ(queryValue("token=", "token"), "");
  EXPECT_EQ(queryValue("token", "token"), "");
  EXPECT_EQ(queryValue("tokens=abc", "token"), std::nullopt);
  EXPECT_EQ(queryValue("", "token"), std::nullopt);
  const Target t = splitTarget("/ws?token=abc");
  EXPECT_EQ(t.path, "/ws");
  EXPECT_EQ(t.query, "token=abc");
  EXPECT_EQ(splitTarget("/app.js").query, "");
}

TEST(RequestChecks, PathsStayInsideThePageFolder) {
  struct Case {
    const char* path;
    std::optional<std::string> file;
  } cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/app.js", "app.js"},
      {"/assets/", "assets/index.html"},
      {"/assets//icon.svg", "assets/icon.svg"},
      {"/a%20b.css", "a b.css"},
      {"/%61pp.js", "app.js"},
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../etc/passwd", std::nullopt},
      {"/%2e%2e/etc/passwd", std::nullopt},
      {"/%2E%2E/etc/passwd", std::nullopt},
      {"/.%2e/etc/passwd", std::nullopt},
      {"/%2e%2e%2fetc%2fpasswd", std::nullopt},  // an encoded "/" still separates
      {"/./index.html", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {"/a%5c..%5cb", std::nullopt},
      {"/index.html%00.png", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%2", std::nullopt},
      {"/%", std::nullopt},
      {"index.html", std::nullopt},
      {"http://127.0.0.1/index.html", std::nullopt},
      {"", std::nullopt},
      // Dot files are no part of a page, plain or encoded.
      {"/..hidden", std::nullopt},
      {"/.env", std::nullopt},
      {"/%2esecret", std::nullopt},
      {"/.hidden_dir/f.txt", std::nullopt},
      {"/assets/.git/config", std::nullopt},
      {"/assets/app.js.", "assets/app.js."},  // a dot inside or at the end is part of a name
  };
  for (const Case& c : cases) EXPECT_EQ(pagePath(c.path), c.file) << c.path;
}

TEST(RequestChecks, ContentTypesByExtension) {
  EXPECT_EQ(contentType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentType("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentType("app.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(contentType("assets/logo.svg"), "image/svg+xml");
  EXPECT_EQ(contentType("v1.2/README"), "application/octet-stream");
  EXPECT_EQ(contentType("archive.bin"), "application/octet-stream");
}

TEST(RequestChecks, AtMostAThousandCommandsInAnyOneSecond) {
  using namespace std::chrono_literals;
  CommandRate rate;
  const auto t0 = CommandRate::Clock::time_point{} + 100s;
  // A thousand spread over 0.999 s pass; the next one within the second of
  // the first does not.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rate.admit(t0 + i * 999us)) << i;
  EXPECT_FALSE(rate.admit(t0 + 999ms));
  // A second after the first, it is out of the window.
  EXPECT_TRUE(rate.admit(t0 + 1s));

  // Once the oldest is a second old there is room for one more, and a
  // steady 999 a second goes on for ever.
  CommandRate steady;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(steady.admit(t0 + i * 1001us)) << i;
}

// A client's frame: FIN and opcode, then the length with the mask bit, the
// mask and the payload, the way a browser masks what it sends.
std::string clientFrame(unsigned char opcode, bool fin, std::size_t length) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  if (length < 126) {
    f += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(length >> 8);
    f += static_cast<char>(length & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((length >> shift) & 0xFF);
  }
  f += std::string("\x01\x02\x03\x04", 4);
  f += std::string(length, 'p');
  return f;
}

TEST(RequestChecks, EveryFrameIsCountedWhateverItCarries) {
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += clientFrame(0x9, true, 0);   // pings
  stream += clientFrame(0x1, false, 3);                              // a text message begun,
  for (int i = 0; i < 7; ++i) stream += clientFrame(0x0, false, 0);  // empty continuations,
  stream += clientFrame(0x0, true, 300);                             // its end, 16-bit length
  stream += clientFrame(0x2, true, 70000);                           // 64-bit length
  stream += clientFrame(0xA, true, 125);                             // a pong
  constexpr std::size_t kFrames = 5 + 1 + 7 + 1 + 1 + 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());

  FrameCounter whole;
  EXPECT_EQ(whole.feed(bytes, stream.size()), kFrames);
  // However the reads cut the bytes, each frame counts once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
    FrameCounter split;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      frames += split.feed(bytes + at, std::min(piece, stream.size() - at));
    }
    EXPECT_EQ(frames, kFrames) << "pieces of " << piece;
  }
}

TEST(RequestChecks, AtMostTenThousandFramesInAnyOneSecond) {
  using namespace std::chrono_literals;
  const auto t0 = FrameRate::Clock::time_point{} + 100s;
  FrameRate rate;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(rate.admit(100, t0 + i * 9ms)) << i;
  EXPECT_FALSE(rate.admit(1, t0 + 900ms));
  // A steady 9000 a second goes on for ever, in bursts as in single frames.
  FrameRate steady;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(steady.admit(900, t0 + i * 100ms)) << i;
  FrameRate burst;
  EXPECT_FALSE(burst.admit(10001, t0));
}

TEST(RequestChecks, ConnectionCapsLeaveDescriptorsForTheRest) {
  struct Case {
    std::uint64_t limit;
    std::size_t total, unauthenticated;
  } cases[] = {
      {1048576, 256, 64}, {1024, 256, 64}, {320, 256, 64}, {200, 136, 34}, {100, 50, 12}, {8, 4, 1}, {0, 2, 1},
  };
  for (const Case& c : cases) {
    const ConnectionCaps caps = connectionCaps(c.limit);
    EXPECT_EQ(caps.total, c.total) << c.limit;
    EXPECT_EQ(caps.unauthenticated, c.unauthenticated) << c.limit;
  }
}

}  // namespace
}  // namespace korvel::webhost
