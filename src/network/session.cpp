/*
 * Runs one end of a MIDI session over UDP, where each bound address has two sockets, control on
 * one port and data on the next. Everything moves in pump: it takes over parked settings and
 * disconnects, reads datagrams, sends the queued MIDI, runs the timers, and last sweeps out
 * participants marked for removal. Each Participant walks through its stages as invitations are
 * answered on the control port and then on the data port, and MIDI flows only once it is
 * Connected. Configure, disconnect and status touch nothing but state behind configLock_ or
 * statusLock_, while the participant list belongs to whoever calls open, pump and close. A
 * successful open has to come before pump has sockets to work with.
 */
#include "network/session.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

#include "base/notices.h"
#include "network/network_config.h"
#include "platform/text.h"

namespace korvel::network {

namespace {

using platform::Ipv4Endpoint;

// Bounds how long one socket can hold up a pump; what is still waiting is read by the next one.
constexpr std::size_t kDatagramsPerPump = 512;
// The packet and message limits in onData and onListCommand are counted over windows of 100 ms.
constexpr std::uint64_t kRateWindowUs = 100000;
// An accepted invitation waits this long for its second half, on the data port.
constexpr std::uint64_t kHalfOpenUs = 30000000;
// An address gets at most one notice a minute, however often it is refused.
constexpr std::uint64_t kRefusalNoticeUs = 60000000;
constexpr std::size_t kRefusalNoticesKept = 256;
// A clock exchange that took longer than this measured nothing useful.
constexpr std::uint64_t kLongestRoundTripUnits = 100000;

// The constructor sizes journal_ to this limit and flushPacket hands the writer whatever was
// written there, so a larger journal needs more room in the writer first.
static_assert(SendJournal::kMaxBytes <= 9216, "the packet writer leaves room for the largest journal");

// Shared by all sessions in the process, so participant ids don't repeat between sessions until
// the counter wraps.
std::atomic<std::uint32_t> participantIds{0};

// A remote's data port is taken to be the one after its control port: control port 5004 gives
// 5005.
Ipv4Endpoint dataPortOf(Ipv4Endpoint control) {
  return {control.address, static_cast<std::uint16_t>(control.port + 1)};
}

}  // namespace

// Ids start at 1. Relaxed order is enough, because only the number has to be unique and no other
// memory is published with it.
std::uint32_t nextParticipantId() { return participantIds.fetch_add(1, std::memory_order_relaxed) + 1; }

// One remote session and all that is kept about it. Records are held by pointer and only marked
// with remove while a pump is under way, so a Participant pointer stays good until the sweep near
// the end of pump.
struct Session::Participant {
  // InviteData has two meanings, told apart by weInvited: either this side waits for an answer on
  // the data port, or it has accepted on the control port and waits for the other side's second
  // invitation.
  enum class Stage : std::uint8_t { InviteControl, InviteData, Connected, Refused, Waiting };

  std::uint32_t id = nextParticipantId();
  bool outgoing = false;   // one of the sessions this one keeps inviting
  bool weInvited = false;  // this side is the initiator of the current exchange
  Stage stage = Stage::InviteControl;
  // Index into endpoints_. An outgoing participant starts with 0, the first bound address, and
  // moves to another only when the remote's own invitation arrives there.
  std::size_t endpoint = 0;
  Ipv4Endpoint control;
  Ipv4Endpoint data;
  // Ties answers to one round of inviting. Each new round from this side draws another token, so
  // late answers to an earlier round match nothing.
  std::uint32_t token = 0;
  std::uint32_t remoteSsrc = 0;
  std::u16string name;
  int attempts = 0;
  std::uint64_t nextUs = 0;  // next invitation, retry or expiry
  // Doubles after each refusal or loss up to kLongestBackoffUs, and returns to the first value
  // once connected.
  std::uint64_t backoffUs = kFirstBackoffUs;
  std::uint64_t lastHeardUs = 0;
  bool remove = false;

  int syncs = 0;
  std::uint64_t nextSyncUs = 0;
  // Negative until a clock exchange has given a usable measurement.
  double latencyMs = -1;

  bool receiving = false;
  SequenceExtender rxSequence;
  // Extended number of the newest packet taken in; it means something only while receiving is
  // true.
  std::uint32_t rxLast = 0;
  ReceiveJournal rxJournal;
  std::vector<std::uint8_t> sysex;
  bool sysexOpen = false;
  int sysexSegments = 0;
  bool feedbackDue = false;
  std::uint64_t nextFeedbackUs = 0;
  std::uint64_t windowStartUs = 0;
  std::uint32_t windowPackets = 0;
  std::uint32_t windowMessages = 0;

  // Starts at 0x10000 or above, so that taking 0x10000 off while extending a feedback number can't
  // go below zero.
  std::uint32_t txPacket = 0;  // the next packet's number, extended
  SendJournal txJournal;

  std::uint64_t packetsIn = 0, packetsOut = 0, messagesIn = 0, messagesOut = 0, lost = 0, dropped = 0;

  // Folds the two invitation stages into one state for display.
  ParticipantState shownState() const {
    switch (stage) {
      case Stage::Connected: return ParticipantState::Connected;
      case Stage::Refused: return ParticipantState::Refused;
      case Stage::Waiting: return ParticipantState::Waiting;
      default: return ParticipantState::Inviting;
    }
  }
};

// A seed other than 0 gives repeatable tokens and numbering; 0 asks the system for randomness.
Session::Session(SessionSettings settings, DeliverCallback deliver, void* context, std::uint64_t seed)
    : deliver_(deliver), context_(context), random_(seed), settings_(std::move(settings)) {
  if (random_ == 0) {
    std::random_device device;
    random_ = (std::uint64_t{device()} << 32) | device();
    // The generator only shifts, xors and multiplies its state, so a state of zero would yield
    // zero for ever.
    if (random_ == 0) random_ = 0x9E3779B97F4A7C15ull;
  }
  ssrc_ = random32();
  name_ = utf16ToUtf8(settings_.name);
  journal_.resize(SendJournal::kMaxBytes);
  // Larger than any UDP payload over IPv4 can be, which is at most 65507 bytes.
  receiveBuffer_.resize(65536);
}

Session::~Session() { close(); }

std::uint32_t Session::random32() {
  // xorshift64*: unpredictable enough for tokens and numbering, which only
  // have to differ between sessions.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return static_cast<std::uint32_t>((random_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// Looks for one port pair that is free on every bound address, moving up by two each time: from
// 5004 it tries 5004 and 5005, then 5006 and 5007. Either all addresses end up on the same pair or
// no socket stays open.
bool Session::open(std::uint64_t nowUs) {
  startUs_ = nowUs;
  nowUs_ = nowUs;
  platform::Sockets& net = platform::sockets();
  const std::vector<std::uint32_t> addresses =
      settings_.bind.empty() ? std::vector<std::uint32_t>{platform::kAnyAddress} : settings_.bind;
  std::u16string error;
  for (int pair = 0; pair < kPortPairsTried; ++pair) {
    const std::uint32_t port = std::uint32_t{settings_.port} + 2u * static_cast<std::uint32_t>(pair);
    // Worked out in 32 bits so that the sum can't wrap: 65534 still gives the pair 65534 and
    // 65535, while 65535 would need 65536 and ends the search.
    if (port == 0 || port + 1 > 65535) break;
    std::vector<Endpoint> opened;
    platform::SocketError failure = platform::SocketError::None;
    std::uint32_t failedAddress = 0;
    for (std::uint32_t address : addresses) {
      Endpoint e;
      e.address = address;
      e.control = net.openUdp({address, static_cast<std::uint16_t>(port)}, failure);
      if (e.control != platform::kNoSocket) {
        e.data = net.openUdp({address, static_cast<std::uint16_t>(port + 1)}, failure);
        // This endpoint hasn't been added to opened yet, so the clean-up further down wouldn't
        // reach its control socket.
        if (e.data == platform::kNoSocket) net.close(e.control);
      }
      if (e.control == platform::kNoSocket || e.data == platform::kNoSocket) {
        failedAddress = address;
        break;
      }
      opened.push_back(e);
    }
    if (opened.size() == addresses.size()) {
      endpoints_ = std::move(opened);
      socketList_.clear();
      for (const Endpoint& e : endpoints_) {
        // Control before data for each endpoint: pump reads its readable array in this same order.
        socketList_.push_back(e.control);
        socketList_.push_back(e.data);
      }
      {
        std::lock_guard lock(statusLock_);
        status_.listening = true;
        status_.port = static_cast<std::uint16_t>(port);
        status_.error.clear();
      }
      // Creates the outgoing participants but sends no invitation; the first pump does that.
      applySettings();
      publish();
      return true;
    }
    for (const Endpoint& e : opened) {
      net.close(e.control);
      net.close(e.data);
    }
    // Another port wouldn't help with an address the computer doesn't have, so the search stops.
    // Only a pair that is in use leads on to the next.
    if (failure == platform::SocketError::AddressNotAvailable) {
      error = u"This computer has no address " + formatIpv4(failedAddress) + u" to listen on.";
      break;
    }
    if (failure != platform::SocketError::AddressInUse) {
      error = u"The system refused UDP ports for the network session.";
      break;
    }
    // Rewritten on every round, so the last text names the whole range tried: three taken pairs
    // from 5004 read as 5004 to 5009.
    error = u"UDP ports " + asciiToUtf16(std::to_string(settings_.port)) + u" to " +
            asciiToUtf16(std::to_string(port + 1)) + u" are all taken. Choose another port.";
  }
  std::lock_guard lock(statusLock_);
  status_.listening = false;
  status_.port = 0;
  // The error is empty only if the very first pair was already out of range.
  status_.error = error.empty() ? u"No UDP port pair is left from that port on. Choose another port." : error;
  return false;
}

// Says goodbye to each remote that may believe a session exists: those connected, and those whose
// invitation was accepted here but not yet completed. This has to come before the sockets close. A
// second call finds both lists empty and does no harm, which the destructor relies on.
void Session::close() {
  for (const auto& p : participants_) {
    const bool engaged =
        p->stage == Participant::Stage::Connected || (p->stage == Participant::Stage::InviteData && !p->weInvited);
    if (engaged && !endpoints_.empty()) {
      sendCommand(p->endpoint, true, p->control, exchange(CommandKind::Bye, p->token));
    }
  }
  participants_.clear();
  connectedCount_ = 0;
  platform::Sockets& net = platform::sockets();
  for (const Endpoint& e : endpoints_) {
    net.close(e.control);
    net.close(e.data);
  }
  endpoints_.clear();
  socketList_.clear();
  std::lock_guard lock(statusLock_);
  status_.listening = false;
  status_.participants.clear();
}

// Parks the settings for the next pump. A second call before then replaces the first, so only the
// newest settings are ever applied.
void Session::configure(SessionSettings settings) {
  std::lock_guard lock(configLock_);
  pending_ = std::move(settings);
}

void Session::disconnect(std::uint32_t participant) {
  std::lock_guard lock(configLock_);
  disconnects_.push_back(participant);
}

// Brings the outgoing participants in line with settings_.connect. Port and bound addresses are
// read only in open, so a change to them has no effect here.
void Session::applySettings() {
  name_ = utf16ToUtf8(settings_.name);
  // Sessions no longer wanted are left; new ones are invited at once.
  for (const auto& p : participants_) {
    // Participants that invited themselves stay; the allow list is consulted when an invitation
    // comes in, not afterwards.
    if (!p->outgoing) continue;
    const bool wanted =
        std::find(settings_.connect.begin(), settings_.connect.end(), p->control) != settings_.connect.end();
    if (wanted) continue;
    if (p->stage == Participant::Stage::Connected) {
      sendCommand(p->endpoint, true, p->control, exchange(CommandKind::Bye, p->token));
    }
    p->remove = true;
  }
  for (const Ipv4Endpoint& remote : settings_.connect) {
    // Looks at the participants added earlier in this loop too, so an address listed twice is
    // invited once.
    const bool known = std::any_of(participants_.begin(), participants_.end(),
                                   [&](const auto& p) { return p->outgoing && !p->remove && p->control == remote; });
    if (known || participants_.size() >= kMaxParticipants) continue;
    auto p = std::make_unique<Participant>();
    p->outgoing = true;
    p->control = remote;
    p->stage = Participant::Stage::Waiting;
    stateChanged_ = true;
    // Due immediately: the next runTimers draws a token and sends the invitation.
    p->nextUs = nowUs_;
    participants_.push_back(std::move(p));
  }
}

// Any one of three grounds is enough: a local address while those are allowed, an entry on the
// allow list, or being one of the sessions this side invites, whatever the port.
bool Session::allowed(std::uint32_t address) const {
  if (settings_.allowLocal && isLocalNetwork(address)) return true;
  if (std::find(settings_.allow.begin(), settings_.allow.end(), address) != settings_.allow.end()) return true;
  return std::any_of(settings_.connect.begin(), settings_.connect.end(),
                     [&](const Ipv4Endpoint& e) { return e.address == address; });
}

SessionCommand Session::exchange(CommandKind kind, std::uint32_t token) const {
  SessionCommand c;
  c.kind = kind;
  c.token = token;
  c.ssrc = ssrc_;
  // The name travels only with the two commands that introduce a side to the other.
  if (kind == CommandKind::Invitation || kind == CommandKind::Accept) c.name = name_;
  return c;
}

// With no open endpoint at that index nothing is sent. The result of sending is not looked at,
// since a datagram may be lost on the way regardless; runTimers repeats unanswered invitations.
void Session::sendCommand(std::size_t endpoint, bool control, Ipv4Endpoint to, const SessionCommand& command) {
  if (endpoint >= endpoints_.size()) return;
  const std::vector<std::uint8_t> bytes = writeSessionCommand(command);
  const Endpoint& e = endpoints_[endpoint];
  platform::sockets().sendTo(control ? e.control : e.data, to, bytes.data(), bytes.size());
}

void Session::refuse(std::size_t endpoint, bool control, Ipv4Endpoint to, std::uint32_t token) {
  ++refused_;
  sendCommand(endpoint, control, to, exchange(CommandKind::Refuse, token));
}

// Expired entries go first, which makes room for new ones. A repeat doesn't renew its entry, so an
// address that keeps trying is reported again after a minute. With 256 addresses on record,
// further ones pass without a notice until some expire.
void Session::noticeRefusal(std::uint32_t address) {
  std::erase_if(refusalNotices_, [&](const RefusalNotice& n) { return nowUs_ - n.atUs >= kRefusalNoticeUs; });
  for (const RefusalNotice& n : refusalNotices_) {
    if (n.address == address) return;
  }
  if (refusalNotices_.size() >= kRefusalNoticesKept) return;
  refusalNotices_.push_back({address, nowUs_});
  postNotice(u"info", u"Refused an invitation from " + formatIpv4(address) + u" to \u201C" + settings_.name +
                          u"\u201D: that address isn't on the session's allow list.");
}

Session::Participant* Session::byControl(Ipv4Endpoint from) {
  for (const auto& p : participants_) {
    if (!p->remove && p->control == from) return p.get();
  }
  return nullptr;
}

// Only connected participants are found, so MIDI that arrives before the second half of an
// invitation is turned away.
Session::Participant* Session::byData(Ipv4Endpoint from) {
  for (const auto& p : participants_) {
    if (!p->remove && p->stage == Participant::Stage::Connected && p->data == from) return p.get();
  }
  return nullptr;
}

// Compares the address but not the port, so a command finds its participant from either of the
// remote's two ports.
Session::Participant* Session::bySsrc(std::uint32_t ssrc, std::uint32_t address) {
  for (const auto& p : participants_) {
    if (!p->remove && p->remoteSsrc == ssrc && p->control.address == address) return p.get();
  }
  return nullptr;
}

// The order matters: settings come first so that datagrams are judged by the new rules, and timers
// come after receiving so that an answer already waiting counts before a timeout does. A null
// readable means every socket is tried; otherwise it holds two entries for each endpoint, control
// then data.
void Session::pump(std::uint64_t nowUs, const bool* readable) {
  nowUs_ = nowUs;
  {
    std::lock_guard lock(configLock_);
    if (pending_) {
      settings_ = std::move(*pending_);
      pending_.reset();
      applySettings();
    }
    for (std::uint32_t id : disconnects_) {
      for (const auto& p : participants_) {
        if (p->id != id) continue;
        if (p->stage == Participant::Stage::Connected || p->weInvited) {
          sendCommand(p->endpoint, true, p->control, exchange(CommandKind::Bye, p->token));
        }
        // An outgoing participant goes as well, though its address stays in settings_.connect, so
        // it is invited again when settings are next applied.
        p->remove = true;
      }
    }
    disconnects_.clear();
  }
  for (std::size_t e = 0; e < endpoints_.size(); ++e) {
    if (readable == nullptr || readable[2 * e]) receive(e, true);
    if (readable == nullptr || readable[2 * e + 1]) receive(e, false);
  }
  sendMidi();
  runTimers();
  // The one place where single records are destroyed, after all loops and pointers of this pump
  // are done with them.
  if (std::erase_if(participants_, [](const auto& p) { return p->remove; }) > 0) stateChanged_ = true;
  // Counted afresh because disconnects and dropped settings only set remove and leave the running
  // count alone.
  connectedCount_ =
      static_cast<std::size_t>(std::count_if(participants_.begin(), participants_.end(),
                                             [](const auto& p) { return p->stage == Participant::Stage::Connected; }));
  // State changes show at once, while counters and latency alone wait for the interval.
  if (stateChanged_ || nowUs_ - publishedAtUs_ >= kStatusIntervalUs) publish();
}

void Session::receive(std::size_t endpoint, bool control) {
  platform::Sockets& net = platform::sockets();
  const platform::SocketHandle socket = control ? endpoints_[endpoint].control : endpoints_[endpoint].data;
  for (std::size_t n = 0; n < kDatagramsPerPump; ++n) {
    const platform::ReceiveResult r = net.receiveFrom(socket, receiveBuffer_.data(), receiveBuffer_.size());
    if (r.status != platform::ReceiveResult::Status::Datagram) return;
    if (r.truncated) {
      ++malformed_;
      continue;
    }
    // The buffer is reused by the next round, so the datagram has to be dealt with completely
    // inside this call.
    onDatagram(endpoint, control, r.from, receiveBuffer_.data(), r.length);
  }
}

// Session commands are taken on both ports. Everything else must be MIDI on the data port from a
// connected participant, or it is counted as malformed.
void Session::onDatagram(std::size_t endpoint, bool control, Ipv4Endpoint from, const std::uint8_t* data,
                         std::size_t length) {
  if (isSessionCommand(data, length)) {
    const std::optional<SessionCommand> command = readSessionCommand(data, length);
    if (!command) {
      ++malformed_;
      return;
    }
    onCommand(endpoint, control, from, *command);
    return;
  }
  Participant* p = control ? nullptr : byData(from);
  if (p == nullptr) {
    // MIDI from nobody this session knows: not read at all.
    ++malformed_;
    return;
  }
  onData(*p, data, length);
}

void Session::onCommand(std::size_t endpoint, bool control, Ipv4Endpoint from, const SessionCommand& command) {
  switch (command.kind) {
    case CommandKind::Invitation: onInvitation(endpoint, control, from, command); return;
    case CommandKind::Accept: {
      for (const auto& p : participants_) {
        if (p->remove || !p->weInvited || p->token != command.token) continue;
        // The first answer must come from exactly the address and port invited. For the second
        // only the address has to match, and the port it really came from becomes the data
        // endpoint.
        if (control && p->stage == Participant::Stage::InviteControl && p->control == from) {
          p->remoteSsrc = command.ssrc;
          p->name = utf8ToUtf16(command.name);
          p->stage = Participant::Stage::InviteData;
          stateChanged_ = true;
          // Counts the data port invitation sent just below as the first attempt there.
          p->attempts = 1;
          p->nextUs = nowUs_ + kInviteIntervalUs;
          sendCommand(p->endpoint, false, dataPortOf(p->control), exchange(CommandKind::Invitation, p->token));
        } else if (!control && p->stage == Participant::Stage::InviteData && from.address == p->control.address) {
          p->data = from;
          connected(*p);
        }
        return;
      }
      return;
    }
    case CommandKind::Refuse:
      for (const auto& p : participants_) {
        if (p->remove || !p->weInvited || p->token != command.token || from.address != p->control.address) continue;
        if (p->stage != Participant::Stage::InviteControl && p->stage != Participant::Stage::InviteData) continue;
        p->stage = Participant::Stage::Refused;
        stateChanged_ = true;
        // Waits for the current backoff and then doubles it: a first wait of B is followed by 2B,
        // then 4B, up to the limit.
        p->nextUs = nowUs_ + p->backoffUs;
        p->backoffUs = std::min(p->backoffUs * 2, kLongestBackoffUs);
      }
      return;
    case CommandKind::Bye: {
      Participant* p = bySsrc(command.ssrc, from.address);
      if (p == nullptr) p = control ? byControl(from) : byData(from);
      // While an invitation from this side is still open a goodbye is ignored, as it may belong to
      // an earlier exchange.
      if (p != nullptr && (p->stage == Participant::Stage::Connected || !p->weInvited)) lose(*p);
      return;
    }
    case CommandKind::Sync:
      if (!control) onSync(endpoint, from, command);
      return;
    case CommandKind::Feedback: {
      Participant* p = bySsrc(command.ssrc, from.address);
      if (p == nullptr || p->stage != Participant::Stage::Connected) return;
      const std::uint32_t last = p->txPacket - 1;
      // Feedback carries only the low 16 bits, so the upper ones come from the last packet sent.
      // With last at 0x20003 and sequence 0xFFFE this gives 0x2FFFE, which hasn't been sent yet,
      // so taking off 0x10000 yields 0x1FFFE.
      std::uint32_t confirmed = (last & 0xFFFF0000u) | command.sequence;
      if (confirmed > last) confirmed -= 0x10000u;
      p->txJournal.confirm(confirmed);
      p->lastHeardUs = nowUs_;
      return;
    }
  }
}

void Session::onInvitation(std::size_t endpoint, bool control, Ipv4Endpoint from, const SessionCommand& command) {
  // The second half of an invitation already accepted on the control port. If the participant is
  // connected, our answer was lost and is only repeated; running connected again would restart
  // numbering and journals in mid-session.
  if (!control) {
    for (const auto& p : participants_) {
      if (p->remove || p->weInvited || p->token != command.token || p->control.address != from.address) continue;
      if (p->stage != Participant::Stage::InviteData && p->stage != Participant::Stage::Connected) continue;
      sendCommand(endpoint, false, from, exchange(CommandKind::Accept, command.token));
      if (p->stage != Participant::Stage::Connected) {
        p->data = from;
        connected(*p);
      }
      return;
    }
    refuse(endpoint, false, from, command.token);
    return;
  }
  if (command.version != kProtocolVersion || !allowed(from.address)) {
    refuse(endpoint, true, from, command.token);
    // The notice speaks of the allow list, so a refusal over the protocol version doesn't raise
    // it.
    if (command.version == kProtocolVersion) noticeRefusal(from.address);
    return;
  }
  Participant* p = byControl(from);
  if (p != nullptr && !p->weInvited && p->token == command.token) {
    // Our answer was lost on the way: the same again.
    sendCommand(endpoint, true, from, exchange(CommandKind::Accept, command.token));
    return;
  }
  if (p != nullptr && p->outgoing && p->stage == Participant::Stage::Connected && p->weInvited) {
    // Already in a session with that side, begun from here.
    refuse(endpoint, true, from, command.token);
    return;
  }
  if (p != nullptr && !p->outgoing) {
    // The other side started afresh.
    if (p->stage == Participant::Stage::Connected) --connectedCount_;
    // Its replacement gets a new record, with a new id and counters from zero.
    p->remove = true;
    p = nullptr;
  }
  if (p == nullptr) {
    // Leaves out records marked for removal, so a remote that starts afresh can take its own old
    // place in a full session.
    const std::size_t live = static_cast<std::size_t>(
        std::count_if(participants_.begin(), participants_.end(), [](const auto& q) { return !q->remove; }));
    if (live >= kMaxParticipants) {
      refuse(endpoint, true, from, command.token);
      return;
    }
    participants_.push_back(std::make_unique<Participant>());
    p = participants_.back().get();
    p->control = from;
  }
  // A session this side keeps inviting may answer with an invitation of
  // its own: then it leads this time.
  p->weInvited = false;
  // Later commands and MIDI leave from the address the remote chose to invite.
  p->endpoint = endpoint;
  p->token = command.token;
  p->remoteSsrc = command.ssrc;
  p->name = utf8ToUtf16(command.name);
  p->stage = Participant::Stage::InviteData;
  stateChanged_ = true;
  p->nextUs = nowUs_ + kHalfOpenUs;
  sendCommand(endpoint, true, from, exchange(CommandKind::Accept, command.token));
}

// A clock exchange takes three messages, with counts 0, 1 and 2, each adding one timestamp to
// those copied from the message before. The first and third stamps come from the inviting side's
// clock, so their difference is a round trip and the two clocks needn't agree.
void Session::onSync(std::size_t endpoint, Ipv4Endpoint from, const SessionCommand& command) {
  Participant* p = byData(from);
  if (p == nullptr) p = bySsrc(command.ssrc, from.address);
  if (p == nullptr || p->stage != Participant::Stage::Connected) return;
  p->lastHeardUs = nowUs_;
  SessionCommand reply;
  reply.kind = CommandKind::Sync;
  reply.ssrc = ssrc_;
  std::copy(std::begin(command.timestamps), std::end(command.timestamps), std::begin(reply.timestamps));
  auto measured = [&](std::uint64_t first, std::uint64_t last) {
    // The subtraction is unsigned, so the order is checked first. A unit is 0.1 ms and latency is
    // half the round trip: 84 units are 8.4 ms there and back, so 4.2 ms. An unusable measurement
    // leaves the earlier value standing.
    if (last >= first && last - first < kLongestRoundTripUnits) {
      p->latencyMs = static_cast<double>(last - first) * 0.1 / 2.0;
    }
  };
  switch (command.count) {
    case 0:
      reply.count = 1;
      reply.timestamps[1] = clockUnits(nowUs_);
      sendCommand(endpoint, false, from, reply);
      return;
    case 1:
      reply.count = 2;
      reply.timestamps[2] = clockUnits(nowUs_);
      sendCommand(endpoint, false, from, reply);
      measured(command.timestamps[0], reply.timestamps[2]);
      return;
    default: measured(command.timestamps[0], command.timestamps[2]); return;
  }
}

// Starts a connection with clean receiving and sending state, for either side. The counters shown
// in the status carry on, so an outgoing participant keeps its totals over reconnects.
void Session::connected(Participant& p) {
  p.stage = Participant::Stage::Connected;
  p.lastHeardUs = nowUs_;
  p.attempts = 0;
  p.backoffUs = kFirstBackoffUs;
  p.receiving = false;
  p.rxJournal.reset();
  p.sysex.clear();
  p.sysexOpen = false;
  p.feedbackDue = false;
  p.txPacket = 0x10000u + (random32() & 0xFFFF);
  // The journal must start from the same number as the first packet, so txPacket is drawn before
  // this.
  p.txJournal.reset(p.txPacket);
  p.syncs = 0;
  p.nextSyncUs = nowUs_;
  ++connectedCount_;
  stateChanged_ = true;
}

// A remote that invited itself is forgotten; an outgoing one waits and is invited again. Nothing
// is erased here, because callers may be looping over participants_.
void Session::lose(Participant& p) {
  if (p.stage == Participant::Stage::Connected && connectedCount_ > 0) --connectedCount_;
  stateChanged_ = true;
  if (!p.outgoing) {
    p.remove = true;
    return;
  }
  p.stage = Participant::Stage::Waiting;
  p.weInvited = false;
  p.nextUs = nowUs_ + p.backoffUs;
  p.backoffUs = std::min(p.backoffUs * 2, kLongestBackoffUs);
}

void Session::onData(Participant& p, const std::uint8_t* data, std::size_t length) {
  if (nowUs_ - p.windowStartUs >= kRateWindowUs) {
    p.windowStartUs = nowUs_;
    p.windowPackets = 0;
    p.windowMessages = 0;
  }
  // Checked before parsing, so a flood costs little. rxLast doesn't move for a dropped packet, so
  // the next one accepted shows a gap and its journal can make up for it.
  if (++p.windowPackets > kPacketsPerWindow) {
    ++p.dropped;
    return;
  }
  DataPacket packet;
  JournalContents journal;
  // List and journal are both checked before anything is played, so a packet that fails either
  // check plays nothing.
  if (readDataPacket(data, length, packet) != PacketError::None || checkList(packet) != PacketError::None ||
      (packet.journal != nullptr && readJournal(packet.journal, packet.journalLength, journal) != PacketError::None)) {
    ++p.dropped;
    ++malformed_;
    return;
  }
  p.lastHeardUs = nowUs_;
  ++p.packetsIn;
  std::uint32_t number;
  // The first packet sets the starting number, so what was sent earlier isn't counted as lost and
  // its journal isn't used.
  if (!p.receiving) {
    p.receiving = true;
    p.rxSequence.start(packet.sequence);
    number = p.rxSequence.extend(packet.sequence);
  } else {
    number = p.rxSequence.extend(packet.sequence);
    if (number <= p.rxLast) return;  // late or twice: what it held has been repaired or played
    if (number > p.rxLast + 1) {
      // With rxLast at 500 and number 503, packets 501 and 502 are missing and 2 is added.
      p.lost += number - p.rxLast - 1;
      // A segment went missing with the lost packets.
      p.sysexOpen = false;
      p.sysex.clear();
      if (packet.journal != nullptr) {
        struct Repair {
          Session* session;
          Participant* participant;
        } repair{this, &p};
        // The journal describes the packets before this one, so repairs are delivered ahead of the
        // packet's own commands. They go straight to deliver and don't use up the window's message
        // allowance.
        p.rxJournal.repair(
            journal,
            [](void* context, const std::uint8_t* m, std::size_t n) {
              auto* r = static_cast<Repair*>(context);
              r->session->deliver(*r->participant, m, n);
            },
            &repair);
      }
    }
  }
  p.rxLast = number;
  p.feedbackDue = true;
  struct Visit {
    Session* session;
    Participant* participant;
  } visit{this, &p};
  forEachListCommand(
      packet,
      [](void* context, const ListCommand& command) {
        auto* v = static_cast<Visit*>(context);
        v->session->onListCommand(*v->participant, command);
      },
      &visit);
}

// Every message played, live or repaired, leaves through here. The bytes may sit in a local array
// or in the sysex buffer that is cleared right afterwards, so a callback that wants to keep them
// must copy them.
void Session::deliver(Participant& p, const std::uint8_t* data, std::size_t length) {
  ++p.messagesIn;
  deliver_(context_, p.id, data, static_cast<std::uint32_t>(length));
}

void Session::onListCommand(Participant& p, const ListCommand& c) {
  if (++p.windowMessages > kMessagesPerWindow) {
    // Adds one for the whole window, not one for each message over the limit.
    if (p.windowMessages == kMessagesPerWindow + 1) ++p.dropped;
    return;
  }
  // Keeps data bytes only, so status bytes mixed into a sysex don't end up in it. Callers leave
  // out the first and last byte, which are framing; a range that is empty or reversed adds
  // nothing.
  auto appendPayload = [&](const std::uint8_t* from, const std::uint8_t* to) {
    for (const std::uint8_t* b = from; b < to; ++b) {
      if (*b < 0x80) p.sysex.push_back(*b);
    }
  };
  switch (c.part) {
    case SysexPart::None: {
      std::uint8_t message[3] = {c.status, 0, 0};
      // Relies on c.length being 2 at most, as message has room for a status byte and two data
      // bytes.
      for (std::size_t i = 0; i < c.length; ++i) message[1 + i] = c.data[i];
      // Recorded with each message played, so that a later repair starts from what the listener
      // has already been given.
      p.rxJournal.apply(message, 1 + c.length);
      deliver(p, message, 1 + c.length);
      return;
    }
    case SysexPart::Whole:
      p.sysexOpen = false;
      p.sysex.assign(1, 0xF0);
      appendPayload(c.data + 1, c.data + c.length - 1);
      p.sysex.push_back(0xF7);
      if (p.sysex.size() <= kMaxSysexBytes) deliver(p, p.sysex.data(), p.sysex.size());
      p.sysex.clear();
      return;
    case SysexPart::First:
      p.sysex.assign(1, 0xF0);
      appendPayload(c.data + 1, c.data + c.length - 1);
      p.sysexOpen = true;
      p.sysexSegments = 1;
      return;
    case SysexPart::Middle:
    case SysexPart::Last:
      if (!p.sysexOpen) return;  // its beginning was lost
      appendPayload(c.data + 1, c.data + c.length - 1);
      // The extra 1 is the closing 0xF7 still to come, so a finished message of exactly
      // kMaxSysexBytes passes. The segment limit also stops a run of segments that carry no
      // payload.
      if (++p.sysexSegments > kMaxSysexSegments || p.sysex.size() + 1 > kMaxSysexBytes) {
        ++p.dropped;
        p.sysexOpen = false;
        p.sysex.clear();
        return;
      }
      if (c.part == SysexPart::Last) {
        p.sysex.push_back(0xF7);
        p.sysexOpen = false;
        deliver(p, p.sysex.data(), p.sysex.size());
        p.sysex.clear();
      }
      return;
    case SysexPart::Cancel:
      p.sysexOpen = false;
      p.sysex.clear();
      return;
  }
}

// The batch is released even when nobody is connected, so MIDI from that time is discarded and not
// played to whoever joins later.
void Session::sendMidi() {
  lastTaken_ = outbox_.peek(batch_);
  if (lastTaken_ == 0) return;
  if (connectedCount_ > 0) {
    for (const auto& p : participants_) {
      if (!p->remove && p->stage == Participant::Stage::Connected) sendTo(*p, batch_);
    }
  }
  outbox_.release();
}

// Packs the batch into as few packets as the writer allows. Between packets, packetFirst marks the
// first message of the open one, so flushPacket knows which messages to record.
void Session::sendTo(Participant& p, const std::vector<Outbox::Message>& batch) {
  std::size_t packetFirst = 0;
  std::uint64_t previousUs = 0;
  bool open = false;
  auto start = [&](std::size_t index, std::uint64_t timeUs) {
    writer_.begin(static_cast<std::uint16_t>(p.txPacket), static_cast<std::uint32_t>(clockUnits(timeUs)), ssrc_);
    packetFirst = index;
    previousUs = timeUs;
    open = true;
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Outbox::Message& m = batch[i];
    // A participant doesn't get its own messages back.
    if (m.from == p.id || m.length == 0) continue;
    // A message stamped before the session opened is treated as sent at the opening, so no time
    // lies before startUs_.
    const std::uint64_t timeUs = std::max(m.timeUs, startUs_);
    if (m.data[0] == 0xF0 && m.length > kMaxListBytes) {
      // Too long for one packet: segments, each in a packet of its own.
      if (open && !writer_.empty()) flushPacket(p, batch, packetFirst, i);
      open = false;
      const std::uint8_t* payload = m.data + 1;
      std::size_t size = m.length - 1;
      // The closing byte is put back by the last segment, so it mustn't count as payload.
      if (payload[size - 1] == 0xF7) --size;
      constexpr std::size_t kSegment = kMaxListBytes - 2;
      std::uint8_t segment[kMaxListBytes];
      for (std::size_t offset = 0; offset < size; offset += kSegment) {
        const std::size_t n = std::min(kSegment, size - offset);
        const bool last = offset + n >= size;
        // The framing bytes tell the receiver where it stands: a message of three segments goes
        // out as F0 to F0, F7 to F0 and F7 to F7. One that fits a single segment is F0 to F7.
        segment[0] = offset == 0 ? 0xF0 : 0xF7;
        std::copy(payload + offset, payload + offset + n, segment + 1);
        segment[n + 1] = last ? 0xF7 : 0xF0;
        start(i, timeUs);
        writer_.add(0, segment, n + 2);
        // Earlier segments pass an empty range, so the message is counted and journalled once,
        // with the packet that completes it.
        flushPacket(p, batch, i, last ? i + 1 : i);
        open = false;
      }
      continue;
    }
    if (!open) start(i, timeUs);
    const std::uint64_t deltaUs = timeUs > previousUs ? timeUs - previousUs : 0;
    // Deltas are in units of 100 microseconds, so 2500 become 25. A message older than the one
    // before it gets 0, since the subtraction would wrap. If the writer is full, the packet goes
    // out and this message opens the next with delta 0.
    if (!writer_.add(static_cast<std::uint32_t>(std::min<std::uint64_t>(deltaUs / 100, kMaxDelta)), m.data, m.length)) {
      flushPacket(p, batch, packetFirst, i);
      start(i, timeUs);
      writer_.add(0, m.data, m.length);
    }
    previousUs = timeUs;
  }
  if (open && !writer_.empty()) flushPacket(p, batch, packetFirst, batch.size());
}

void Session::flushPacket(Participant& p, const std::vector<Outbox::Message>& batch, std::size_t first,
                          std::size_t end) {
  const std::size_t journalLength = p.txJournal.write(journal_.data(), journal_.size(), nowUs_);
  std::size_t length = 0;
  const std::uint8_t* packet = writer_.finish(journal_.data(), journalLength, length);
  platform::sockets().sendTo(endpoints_[p.endpoint].data, p.data, packet, length);
  ++p.packetsOut;
  // Only after the journal went out: a packet's journal covers the packets
  // before it.
  for (std::size_t i = first; i < end; ++i) {
    const Outbox::Message& m = batch[i];
    if (m.from == p.id) continue;
    ++p.messagesOut;
    p.txJournal.record(p.txPacket, m.data, m.length, m.timeUs);
  }
  // Moves on for every packet, unfinished sysex segments included; otherwise the receiver would
  // take the next one for a repeat. The number was written when the packet began, so each begin
  // needs exactly one flush.
  ++p.txPacket;
}

void Session::runTimers() {
  for (const auto& owned : participants_) {
    Participant& p = *owned;
    if (p.remove) continue;
    switch (p.stage) {
      case Participant::Stage::InviteControl:
      case Participant::Stage::InviteData:
        if (nowUs_ < p.nextUs) break;
        if (!p.weInvited) {
          // An accepted invitation whose second half never came.
          lose(p);
          break;
        }
        // The first invitation is already counted, so kInviteAttempts is the total sent to each
        // port, and giving up comes one interval after the last.
        if (p.attempts >= kInviteAttempts) {
          lose(p);
          break;
        }
        ++p.attempts;
        p.nextUs = nowUs_ + kInviteIntervalUs;
        if (p.stage == Participant::Stage::InviteControl) {
          sendCommand(p.endpoint, true, p.control, exchange(CommandKind::Invitation, p.token));
        } else {
          sendCommand(p.endpoint, false, dataPortOf(p.control), exchange(CommandKind::Invitation, p.token));
        }
        break;
      case Participant::Stage::Connected:
        // MIDI, feedback and clock messages all count as signs of life, so a quiet session is held
        // up by its clock exchanges.
        if (nowUs_ - p.lastHeardUs > kSilenceUs) {
          lose(p);
          break;
        }
        // Only the inviting side starts exchanges; the other answers in onSync. The first
        // kQuickSyncs go out close together, which gives a latency soon after connecting.
        if (p.weInvited && nowUs_ >= p.nextSyncUs) {
          SessionCommand sync;
          sync.kind = CommandKind::Sync;
          sync.ssrc = ssrc_;
          sync.count = 0;
          sync.timestamps[0] = clockUnits(nowUs_);
          sendCommand(p.endpoint, false, p.data, sync);
          ++p.syncs;
          p.nextSyncUs = nowUs_ + (p.syncs < kQuickSyncs ? kQuickSyncIntervalUs : kSyncIntervalUs);
        }
        // Reports the newest packet received so the remote can confirm its journal up to there. It
        // is sent only after new packets, and at most once per interval.
        if (p.feedbackDue && nowUs_ >= p.nextFeedbackUs) {
          SessionCommand feedback;
          feedback.kind = CommandKind::Feedback;
          feedback.ssrc = ssrc_;
          feedback.sequence = static_cast<std::uint16_t>(p.rxLast);
          sendCommand(p.endpoint, true, p.control, feedback);
          p.feedbackDue = false;
          p.nextFeedbackUs = nowUs_ + kFeedbackIntervalUs;
        }
        break;
      case Participant::Stage::Refused:
      case Participant::Stage::Waiting:
        if (nowUs_ < p.nextUs) break;
        p.weInvited = true;
        // Drawn before the invitation is built, so that answers to the previous round no longer
        // match.
        p.token = random32();
        p.stage = Participant::Stage::InviteControl;
        stateChanged_ = true;
        p.attempts = 1;
        p.nextUs = nowUs_ + kInviteIntervalUs;
        sendCommand(p.endpoint, true, p.control, exchange(CommandKind::Invitation, p.token));
        break;
    }
  }
}

// Builds the list before taking the lock, so a caller of status waits only for the hand-over.
void Session::publish() {
  publishedAtUs_ = nowUs_;
  stateChanged_ = false;
  std::vector<ParticipantStatus> list;
  list.reserve(participants_.size());
  for (const auto& p : participants_) {
    if (p->remove) continue;
    ParticipantStatus s;
    s.id = p->id;
    s.name = p->name;
    s.control = p->control;
    s.outgoing = p->outgoing;
    s.state = p->shownState();
    s.latencyMs = p->latencyMs;
    s.packetsIn = p->packetsIn;
    s.packetsOut = p->packetsOut;
    s.messagesIn = p->messagesIn;
    s.messagesOut = p->messagesOut;
    s.lost = p->lost;
    s.dropped = p->dropped;
    list.push_back(std::move(s));
  }
  std::lock_guard lock(statusLock_);
  status_.participants = std::move(list);
  status_.malformed = malformed_;
  status_.refused = refused_;
}

SessionStatus Session::status() {
  std::lock_guard lock(statusLock_);
  SessionStatus s = status_;
  // Read at the moment of asking, so this count can be newer than the rest of the snapshot.
  s.outboxDropped = outbox_.dropped();
  return s;
}

}  // namespace korvel::network
