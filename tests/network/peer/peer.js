// An independent RTP-MIDI peer for Korvel's network tests: a session of the
// npm package rtpmidi on 127.0.0.1, driven by JSON lines on standard input
// and reporting in JSON lines on standard output.
//
//   node peer.js PORT [NAME]
// In:  {"op":"connect","port":N}                 invite the session at 127.0.0.1:N
//      {"op":"send","messages":[[144,60,100],...],"rate":R}
//                                                send them, R a second (0: at once)
//      {"op":"end"}                              say goodbye and close
// Out: {"ev":"ready"}, {"ev":"streamAdded","name":...}, {"ev":"synced"},
//      {"ev":"streamRemoved"}, {"ev":"sent","count":N},
//      {"ev":"message","data":[...],"us":T}, {"ev":"ended"}
// Other lines (the package's own log) are not JSON objects of that kind.
'use strict';

const readline = require('readline');
const { Session, logger } = require('rtpmidi');

logger.silent = true;

const port = Number(process.argv[2] || 5004);
const name = process.argv[3] || 'Peer';

// The package's own sendMessage stores the time under a name its flush does
// not read; queue what the flush expects.
Session.prototype.sendMessage = function sendMessage(data) {
  this.queue.push({ comexTime: this.now(), data: Buffer.from(data) });
  this.queueFlush();
};

const session = new Session(port, name, name, undefined, false, 4);
// Loopback only: the tests' peer is never reachable from elsewhere.
session.start = function start() {
  this.controlChannel.bind(this.port, '127.0.0.1');
  this.messageChannel.bind(this.port + 1, '127.0.0.1');
};

const say = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const micros = () => Number(process.hrtime.bigint() / 1000n);

// The package sends nothing on a stream before its clock synchronisation
// has set the stream's latency, which takes it a second or two, and a
// stream it did not start itself never gets there: for those the timing is
// set to "no offset" once the stream is up.
const invited = new Set();
const synced = new Set();
function checkSynced() {
  for (const stream of session.streams) {
    if (synced.has(stream) || stream.latency === null || stream.timeDifference === null) continue;
    synced.add(stream);
    say({ ev: 'synced' });
  }
}

session.on('ready', () => say({ ev: 'ready' }));
session.on('streamAdded', (e) => {
  say({ ev: 'streamAdded', name: e.stream && e.stream.name });
  if (e.stream && !invited.has(e.stream) && e.stream.latency === null) {
    e.stream.latency = 0;
    e.stream.timeDifference = 0;
  }
  checkSynced();
});
session.on('controlMessage', () => setImmediate(checkSynced));
session.on('streamRemoved', () => say({ ev: 'streamRemoved' }));
session.on('message', (delta, message) => say({ ev: 'message', data: Array.from(message), us: micros() }));
session.on('error', (e) => say({ ev: 'error', text: String(e) }));

function send(messages, rate) {
  if (!rate) {
    for (const m of messages) session.sendMessage(m);
    say({ ev: 'sent', count: messages.length });
    return;
  }
  // In slices every 10 ms, so that the rate holds without a timer per message.
  const perSlice = Math.max(1, Math.round(rate / 100));
  let at = 0;
  const timer = setInterval(() => {
    for (let i = 0; i < perSlice && at < messages.length; i += 1, at += 1) session.sendMessage(messages[at]);
    if (at >= messages.length) {
      clearInterval(timer);
      say({ ev: 'sent', count: messages.length });
    }
  }, 10);
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try {
    c = JSON.parse(line);
  } catch (e) {
    say({ ev: 'error', text: 'not JSON: ' + line });
    return;
  }
  if (c.op === 'connect') {
    const before = new Set(session.streams);
    session.connect({ address: '127.0.0.1', port: c.port });
    for (const stream of session.streams) if (!before.has(stream)) invited.add(stream);
  }
  else if (c.op === 'send') send(c.messages, c.rate || 0);
  else if (c.op === 'end') {
    session.end(() => {
      say({ ev: 'ended' });
      process.exit(0);
    });
  }
});
process.stdin.on('end', () => process.exit(0));

session.start();
