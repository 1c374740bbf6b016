// One port's network session: the pair of UDP ports it listens on, the
// participants it has invited or accepted, and everything that passes
// between them: invitations on both ports, clock synchronisation, receiver
// feedback and the MIDI packets with their journals.
//
// Threads: the engine worker makes, opens and configures a session; from
// then on only the network thread runs it (`pump`). A port's delivery
// threads append to its outbox; the page's thread reads `status`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/outbox.h"
#include "network/recovery_journal.h"
#include "network/rtp_midi.h"
#include "platform/sockets.h"

namespace korvel::network {

inline constexpr std::size_t kMaxParticipants = 16;
// How far past the wanted control port the session looks for a free pair.
inline constexpr int kPortPairsTried = 20;

struct SessionSettings {
  std::u16string name;  // shown to the other side
  std::uint16_t port = 5004;
  std::vector<std::uint32_t> bind;  // empty: every interface
  bool allowLocal = false;
  std::vector<std::uint32_t> allow;  // beside the addresses in `connect`
  std::vector<platform::Ipv4Endpoint> connect;
};

enum class ParticipantState : std::uint8_t { Inviting, Connected, Refused, Waiting };

struct ParticipantStatus {
  std::uint32_t id = 0;
  std::u16string name;
  platform::Ipv4Endpoint control;
  bool outgoing = false;  // invited by this side
  ParticipantState state = ParticipantState::Inviting;
  double latencyMs = -1;  // one way, from the clock synchronisation; -1: not measured yet
  std::uint64_t packetsIn = 0, packetsOut = 0;
  std::uint64_t messagesIn = 0, messagesOut = 0;
  std::uint64_t lost = 0;     // packets missing from the numbering
  std::uint64_t dropped = 0;  // packets thrown away: malformed or over the rate cap
};

struct SessionStatus {
  bool listening = false;
  std::uint16_t port = 0;  // the control port in use
  std::u16string error;
  std::uint64_t malformed = 0;      // datagrams that did not parse, from anyone
  std::uint64_t refused = 0;        // invitations answered with a refusal
  std::uint64_t outboxDropped = 0;  // messages the port could not hand over in time
  std::vector<ParticipantStatus> participants;
};

// Hands one received MIDI message to the port.
using DeliverCallback = void (*)(void* context, std::uint32_t participant, const std::uint8_t* data,
                                 std::uint32_t length);

class Session {
 public:
  // `seed` 0 takes one from the system; tests pass their own.
  Session(SessionSettings settings, DeliverCallback deliver, void* context, std::uint64_t seed = 0);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Binds the ports (the wanted pair, else the next free one). False, with
  // the status's error set, when none could be had.
  bool open(std::uint64_t nowUs);
  // Says goodbye to every participant and closes the ports.
  void close();
  // New settings for a session that is running; the network thread takes
  // them at its next pump. Port and bind changes need a new session.
  void configure(SessionSettings settings);
  // Ends the session with one participant; the invitations of `connect`
  // that named it stop with the next configure.
  void disconnect(std::uint32_t participant);

  Outbox& outbox() { return outbox_; }
  const std::vector<platform::SocketHandle>& sockets() const { return socketList_; }
  // Network thread: takes what arrived, sends what the port passed, and runs
  // the timers. `readable`, when given, says which of sockets() have
  // something waiting (in that order); the others are not read.
  void pump(std::uint64_t nowUs, const bool* readable = nullptr);
  // Whether anyone takes MIDI now, so the thread keeps its waits short.
  bool hasConnected() const { return connectedCount_ > 0; }
  // How many messages the last pump took from the outbox.
  std::size_t lastTaken() const { return lastTaken_; }
  SessionStatus status();

  static constexpr std::uint64_t kInviteIntervalUs = 1000000;
  static constexpr int kInviteAttempts = 12;
  static constexpr std::uint64_t kFirstBackoffUs = 1000000;
  static constexpr std::uint64_t kLongestBackoffUs = 60000000;
  static constexpr std::uint64_t kQuickSyncIntervalUs = 1500000;
  static constexpr int kQuickSyncs = 6;
  static constexpr std::uint64_t kSyncIntervalUs = 10000000;
  // Silence after which a participant is taken to be gone.
  static constexpr std::uint64_t kSilenceUs = 90000000;
  static constexpr std::uint64_t kFeedbackIntervalUs = 1000000;
  // Per participant and 100 ms, beyond which packets are dropped.
  static constexpr std::uint32_t kPacketsPerWindow = 1000;
  static constexpr std::uint32_t kMessagesPerWindow = 20000;
  static constexpr std::size_t kMaxSysexBytes = 65535;
  // How often the counters in `status` are brought up to date; a change of
  // a participant's state shows at once.
  static constexpr std::uint64_t kStatusIntervalUs = 50000;
  static constexpr int kMaxSysexSegments = 1024;

 private:
  struct Participant;
  struct Endpoint {
    std::uint32_t address = 0;
    platform::SocketHandle control = platform::kNoSocket;
    platform::SocketHandle data = platform::kNoSocket;
  };

  void applySettings();
  std::uint32_t random32();
  std::uint64_t clockUnits(std::uint64_t nowUs) const { return (nowUs - startUs_) / 100; }
  bool allowed(std::uint32_t address) const;
  void refuse(std::size_t endpoint, bool control, platform::Ipv4Endpoint to, std::uint32_t token);
  void noticeRefusal(std::uint32_t address);
  void sendCommand(std::size_t endpoint, bool control, platform::Ipv4Endpoint to, const SessionCommand& command);
  SessionCommand exchange(CommandKind kind, std::uint32_t token) const;
  void receive(std::size_t endpoint, bool control);
  void onDatagram(std::size_t endpoint, bool control, platform::Ipv4Endpoint from, const std::uint8_t* data,
                  std::size_t length);
  void onCommand(std::size_t endpoint, bool control, platform::Ipv4Endpoint from, const SessionCommand& command);
  void onInvitation(std::size_t endpoint, bool control, platform::Ipv4Endpoint from, const SessionCommand& command);
  void onSync(std::size_t endpoint, platform::Ipv4Endpoint from, const SessionCommand& command);
  void onData(Participant& p, const std::uint8_t* data, std::size_t length);
  void deliver(Participant& p, const std::uint8_t* data, std::size_t length);
  void onListCommand(Participant& p, const ListCommand& command);
  void connected(Participant& p);
  void lose(Participant& p);
  void sendMidi();
  void sendTo(Participant& p, const std::vector<Outbox::Message>& batch);
  void flushPacket(Participant& p, const std::vector<Outbox::Message>& batch, std::size_t first, std::size_t end);
  void runTimers();
  void publish();
  Participant* byControl(platform::Ipv4Endpoint from);
  Participant* byData(platform::Ipv4Endpoint from);
  Participant* bySsrc(std::uint32_t ssrc, std::uint32_t address);

  DeliverCallback deliver_;
  void* context_;
  std::uint64_t random_;
  SessionSettings settings_;
  std::string name_;  // UTF-8
  std::uint32_t ssrc_;
  std::uint64_t startUs_ = 0;
  std::uint64_t nowUs_ = 0;
  std::vector<Endpoint> endpoints_;
  std::vector<platform::SocketHandle> socketList_;
  std::vector<std::unique_ptr<Participant>> participants_;
  std::size_t connectedCount_ = 0;
  std::size_t lastTaken_ = 0;
  Outbox outbox_;
  std::vector<Outbox::Message> batch_;
  PacketWriter writer_;
  std::vector<std::uint8_t> journal_;
  std::vector<std::uint8_t> receiveBuffer_;
  struct RefusalNotice {
    std::uint32_t address;
    std::uint64_t atUs;
  };
  std::vector<RefusalNotice> refusalNotices_;
  std::uint64_t publishedAtUs_ = 0;
  bool stateChanged_ = false;  // a participant came, went or changed state since the last publish

  std::mutex configLock_;  // guards pending_ and disconnects_
  std::optional<SessionSettings> pending_;
  std::vector<std::uint32_t> disconnects_;

  std::mutex statusLock_;  // guards status_
  SessionStatus status_;
  std::uint64_t malformed_ = 0, refused_ = 0;
};

// An engine-wide number for each participant, never 0 and never reused
// within a run.
std::uint32_t nextParticipantId();

}  // namespace korvel::network
