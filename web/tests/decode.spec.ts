// The monitor decoder, fed with words encoded the way the native side encodes
// MIDI 1.0 messages (group 0; type 2 channel voice, type 1 other system
// messages, type 3 system exclusive in packets of up to six bytes).

import { test, expect } from '@playwright/test';
import { describe } from '../src/ump';
import { MonitorStore } from '../src/monitor-store';

function messageLength(status: number): number {
  if (status < 0xc0 || (status >= 0xe0 && status <= 0xef)) return 3;
  if (status <= 0xdf) return 2;
  if (status === 0xf1 || status === 0xf3) return 2;
  if (status === 0xf2) return 3;
  return 1;
}

/** MIDI 1.0 bytes to UMP packets, each packet one or two words. */
function encode(bytes: number[]): number[][] {
  const first = bytes[0];
  if (first !== 0xf0) {
    const n = messageLength(first);
    const d1 = n > 1 && bytes.length > 1 ? bytes[1] & 0x7f : 0;
    const d2 = n > 2 && bytes.length > 2 ? bytes[2] & 0x7f : 0;
    return [[((first < 0xf0 ? 0x20000000 : 0x10000000) | (first << 16) | (d1 << 8) | d2) >>> 0]];
  }
  let payload = bytes.slice(1);
  if (payload[payload.length - 1] === 0xf7) payload = payload.slice(0, -1);
  const packets: number[][] = [];
  const count = Math.max(1, Math.ceil(payload.length / 6));
  for (let i = 0; i < count; i++) {
    const b = payload.slice(i * 6, i * 6 + 6).map((x) => x & 0x7f);
    const s = count === 1 ? 0 : i === 0 ? 1 : i === count - 1 ? 3 : 2;
    const at = (j: number) => b[j] ?? 0;
    packets.push([
      (0x30000000 | (s << 20) | (b.length << 16) | (at(0) << 8) | at(1)) >>> 0,
      ((at(2) << 24) | (at(3) << 16) | (at(4) << 8) | at(5)) >>> 0,
    ]);
  }
  return packets;
}

const sysex13 = [0xf0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0xf7];
const payload257 = Array.from({ length: 257 }, (_, i) => i & 0x7f);
const hex = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');

// Rows of MIDI 1.0 bytes, encoded as above, or of words as they come: the
// "send" command logs the page's own words unchanged, so words the native
// side would never make reach the decoder too.
const CASES: [string, number[] | { words: number[] }, string][] = [
  ['note on, middle C is C4', [0x90, 0x3c, 0x64], 'Note on ch 1 C4 (60) vel 100'],
  ['note on, channel 16, sharp', [0x9f, 61, 1], 'Note on ch 16 C#4 (61) vel 1'],
  ['note on with velocity 0 is a note off', [0x92, 0x45, 0x00], 'Note off ch 3 A4 (69) vel 0'],
  ['note off, lowest note', [0x80, 0, 64], 'Note off ch 1 C-1 (0) vel 64'],
  ['key pressure', [0xa1, 127, 50], 'Key pressure ch 2 G9 (127) 50'],
  ['control change, sustain', [0xb0, 64, 127], 'Control change ch 1 Sustain pedal (64) = 127'],
  ['control change, volume LSB', [0xb0, 39, 5], 'Control change ch 1 Volume (LSB) (39) = 5'],
  ['control change, unnamed', [0xb0, 3, 9], 'Control change ch 1 Controller 3 (3) = 9'],
  ['control change, all notes off', [0xbf, 123, 0], 'Control change ch 16 All notes off (123) = 0'],
  ['program change', [0xc0, 0x05], 'Program change ch 1 program 6'],
  ['channel pressure', [0xd9, 0x40], 'Channel pressure ch 10 64'],
  ['pitch bend centre', [0xe0, 0x00, 0x40], 'Pitch bend ch 1 0'],
  ['pitch bend lowest', [0xe0, 0x00, 0x00], 'Pitch bend ch 1 -8192'],
  ['pitch bend highest', [0xe0, 0x7f, 0x7f], 'Pitch bend ch 1 +8191'],
  ['MIDI time code, seconds high nibble', [0xf1, 0x35], 'MIDI time code seconds high 5'],
  ['song position', [0xf2, 0x10, 0x20], 'Song position 4112 sixteenths (bar 258)'],
  ['song select', [0xf3, 0x07], 'Song select song 7'],
  ['tune request', [0xf6], 'Tune request'],
  ['clock', [0xf8], 'Clock'],
  ['start', [0xfa], 'Start'],
  ['continue', [0xfb], 'Continue'],
  ['stop', [0xfc], 'Stop'],
  ['active sensing', [0xfe], 'Active sensing'],
  ['reset', [0xff], 'Reset'],
  ['lone end of exclusive', [0xf7], 'End of exclusive'],
  ['undefined system message', [0xf9], 'System message F9'],
  [
    'system exclusive in one packet',
    [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7],
    'System exclusive 6 bytes: F0 7E 7F 06 01 F7',
  ],
  ['empty system exclusive', [0xf0, 0xf7], 'System exclusive 2 bytes: F0 F7'],
  [
    '13-byte system exclusive in three packets',
    sysex13,
    'System exclusive 15 bytes: F0 43 10 4C 00 00 7E 00 41 01 02 03 04 05 F7',
  ],
  [
    'a long dump shows its first 256 bytes',
    [0xf0, ...payload257, 0xf7],
    `System exclusive 259 bytes: F0 ${payload257.slice(0, 256).map(hex).join(' ')} …`,
  ],
  ['MIDI time code, hours high', [0xf1, 0x71], 'MIDI time code hours high 1'],
  ['data bytes of a channel message keep 7 bits', { words: [0x2090fce4] }, 'Note on ch 1 E9 (124) vel 100'],
  ['system exclusive bytes keep 7 bits', { words: [0x3002ff80, 0] }, 'System exclusive 4 bytes: F0 7F 00 F7'],
  [
    'a packet carries at most six bytes',
    { words: [0x300f0102, 0x03040506] },
    'System exclusive 8 bytes: F0 01 02 03 04 05 06 F7',
  ],
];

test.describe('decoder', () => {
  for (const [what, input, text] of CASES) {
    test(what, () => {
      const words = Array.isArray(input) ? encode(input).flat() : input.words;
      expect(describe(words)).toBe(text);
    });
  }

  test('the examples of the native side encode as documented', () => {
    expect(encode([0x90, 0x3c, 0x64])).toEqual([[0x20903c64]]);
    expect(encode([0xc0, 0x05])).toEqual([[0x20c00500]]);
    expect(encode([0xf2, 0x10, 0x20])).toEqual([[0x10f21020]]);
    expect(encode(sysex13).map((p) => (p[0] >>> 20) & 0xf)).toEqual([1, 2, 3]);
  });
});

test.describe('monitor store', () => {
  const entries = (id: number, kind: number, bytes: number[], t = 1) => encode(bytes).map((w) => [t, id, kind, ...w]);

  test('joins the packets of one system exclusive, even with other traffic between them', () => {
    const store = new MonitorStore();
    const [a, b, c] = entries(2, 0, sysex13, 100);
    const note = entries(1, 0, [0x90, 60, 1], 101)[0];
    const added: number[] = [];
    store.take([a, note, b, c], (s) => added.push(s));
    expect(added).toEqual([0, 1]);
    expect(describe(store.row(0)!.words)).toBe('Note on ch 1 C4 (60) vel 1');
    const sx = store.row(1)!;
    expect(sx.id).toBe(2);
    expect(sx.t).toBe(100);
    expect(describe(sx.words)).toContain('15 bytes');
  });

  test('an unfinished system exclusive is shown cut when the next one starts', () => {
    const store = new MonitorStore();
    const [a] = entries(2, 0, sysex13);
    store.take([a, ...entries(2, 0, [0xf0, 1, 0xf7])], () => {});
    expect(store.size).toBe(2);
    expect(describe(store.row(0)!.words)).toMatch(/…$/);
    expect(describe(store.row(1)!.words)).toBe('System exclusive 3 bytes: F0 01 F7');
  });

  test('keeps the newest 20000 and ignores malformed entries', () => {
    const store = new MonitorStore();
    const log: unknown[] = [];
    for (let i = 0; i < 20005; i++) log.push([i, 1, 0, 0x20903c64]);
    log.push('x', [1, 2], [1, 'a', 0, 5], [1, 1, 0, 'w'], null);
    store.take(log, () => {});
    expect(store.size).toBe(20000);
    expect(store.dropped).toBe(5);
    expect(store.row(store.first)!.t).toBe(5);
  });
});
