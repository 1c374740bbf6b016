// What the page computes without a document: filter badges, the monitor's
// type and channel filters, MIDI 1.0 bytes of the words, short counts, the
// chart's axes, and the minute of history with its gaps.

import { test, expect } from '@playwright/test';
import { axis } from '../src/axis';
import { History, SAMPLE_MS } from '../src/history';
import { channelRanges, filterBadges, passesEntryFilter, typeMask, type MessageType } from '../src/message-types';
import { fmtCount, fmtMicros, fmtShort } from '../src/dom';
import { controllerWords, noteOffWords } from '../src/panic';
import { hexBytes, hexDump, midiBytes } from '../src/ump';

const NO_FILTERS = { clock: false, sense: false, sysex: false, channels: 0xffff };

test('filter badges name what each active filter removes', () => {
  const cases: [Partial<typeof NO_FILTERS>, string[]][] = [
    [{}, []],
    [{ clock: true }, ['no clock']],
    [{ sense: true, sysex: true }, ['no sensing', 'no sysex']],
    [{ channels: 0xffff & ~(1 << 9) }, ['ch 1–9, 11–16']],
    [{ channels: 0x0001 }, ['ch 1']],
    [{ channels: 0b1010_0000_0000_0101 }, ['ch 1, 3, 14, 16']],
    [{ channels: 0 }, ['no channels']],
  ];
  for (const [f, texts] of cases) expect(filterBadges({ ...NO_FILTERS, ...f }).map((b) => b.text)).toEqual(texts);
  const [ch] = filterBadges({ ...NO_FILTERS, channels: 0xfdff });
  expect(ch.hint).toBe('Lets through channels 1–9, 11–16 only; removes channel messages on 10.');
  expect(filterBadges({ ...NO_FILTERS, clock: true })[0].hint).toContain('F8, FA, FB, FC');
  expect(channelRanges(0xffff)).toBe('1–16');
});

test('the monitor filters by type, channel, clock and sensing, and leaves system messages to the type filter', () => {
  const all: MessageType[] = ['notes', 'cc', 'program', 'bend', 'pressure', 'sysex', 'common', 'realtime'];
  const f = (types: MessageType[], extra: { channels?: number; hideClock?: boolean; hideSense?: boolean } = {}) => ({
    typeMask: typeMask(types),
    channels: 0xffff,
    hideClock: false,
    hideSense: false,
    ...extra,
  });
  const NOTE_CH1 = 0x20903c64,
    NOTE_CH10 = 0x20993c64,
    CC = 0x20b00107,
    PROGRAM = 0x20c00500,
    BEND = 0x20e00040,
    KEY_PRESSURE = 0x20a03c10,
    CH_PRESSURE = 0x20d04000,
    SYSEX = 0x30047e7f,
    SONG_POS = 0x10f21020,
    CLOCK = 0x10f80000,
    START = 0x10fa0000,
    SENSE = 0x10fe0000;
  const cases: [string, ReturnType<typeof f>, number, boolean][] = [
    ['every type shows a note', f(all), NOTE_CH1, true],
    ['notes only hides a controller', f(['notes']), CC, false],
    ['pressure covers key pressure', f(['pressure']), KEY_PRESSURE, true],
    ['and channel pressure', f(['pressure']), CH_PRESSURE, true],
    ['program change', f(['program']), PROGRAM, true],
    ['pitch bend hidden without its type', f(['notes', 'cc']), BEND, false],
    ['system exclusive', f(['sysex']), SYSEX, true],
    ['song position is system common', f(['common']), SONG_POS, true],
    ['clock is real-time', f(['common']), CLOCK, false],
    ['channel 10 off hides its note', f(all, { channels: 0xfdff }), NOTE_CH10, false],
    ['and not channel 1', f(all, { channels: 0xfdff }), NOTE_CH1, true],
    ['channels leave system messages alone', f(all, { channels: 0 }), SONG_POS, true],
    ['hide clock hides clock', f(all, { hideClock: true }), CLOCK, false],
    ['but not start', f(all, { hideClock: true }), START, true],
    ['hide sensing hides active sensing', f(all, { hideSense: true }), SENSE, false],
    ['and leaves clock', f(all, { hideSense: true }), CLOCK, true],
    ['a word of a type Korvel never writes is never hidden by type', f([]), 0x40903c00, true],
  ];
  for (const [what, filter, w0, passes] of cases) expect(passesEntryFilter(filter, w0), what).toBe(passes);
});

test('MIDI 1.0 bytes of the words, as a row shows them and as a dump', () => {
  const cases: [number[], string][] = [
    [[0x20903c64], '90 3C 64'],
    [[0x20c00500], 'C0 05'],
    [[0x10f80000], 'F8'],
    [[0x10f21020], 'F2 10 20'],
    [[0x30047e7f, 0x06010000], 'F0 7E 7F 06 01 F7'],
    // Start and middle of a message whose end never came: no F7.
    [[0x30160102, 0x03040506, 0x30260708, 0x090a0b0c], 'F0 01 02 03 04 05 06 07 08 09 0A 0B 0C'],
    [[0x40903c00], ''],
  ];
  for (const [words, hex] of cases) expect(hexBytes(midiBytes(words))).toBe(hex);
  expect(hexBytes([1, 2, 3, 4], 2)).toBe('01 02 …');
  const bytes = Array.from({ length: 18 }, (_, i) => i);
  expect(hexDump(bytes)).toBe('0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n0010  10 11');
});

test('counts and latencies fit their cells', () => {
  const counts: [number, string][] = [
    [0, '0'],
    [999, '999'],
    [1000, '1.00 k'],
    [32318, '32.3 k'],
    [99949, '99.9 k'],
    [99950, '100 k'],
    [999499, '999 k'],
    [999500, '1.00 M'],
    [1_200_000, '1.20 M'],
    [3_021_331_000, '3.02 G'],
  ];
  for (const [n, text] of counts) expect(fmtShort(n), String(n)).toBe(text);
  expect(fmtCount(9999, 10000)).toBe('9,999');
  expect(fmtCount(32318, 10000)).toBe('32.3 k');
  expect(fmtCount(9_876_543, 10_000_000)).toBe('9,876,543');
  const lat: [number, string][] = [
    [0, '0 µs'],
    [999.4, '999 µs'],
    [999.6, '1.00 ms'],
    [1410.7, '1.41 ms'],
    [12_345, '12.3 ms'],
    [456_000, '456 ms'],
    [2_500_000, '2.50 s'],
  ];
  for (const [us, text] of lat) expect(fmtMicros(us), String(us)).toBe(text);
});

test("the chart's axes have round steps whose labels are all distinct", () => {
  for (const v of [0, 0.3, 0.8, 1, 1.4, 3, 7.2, 42, 101, 999, 1000, 4999, 25_000]) {
    for (const steps of [2, 4]) {
      const a = axis(v, steps, 0.25);
      expect(a.max, `${v} in ${steps}`).toBeGreaterThanOrEqual(v);
      const mantissa = a.step / Math.pow(10, Math.floor(Math.log10(a.step)));
      expect([1, 2, 5]).toContainEqual(Math.round(mantissa * 1e6) / 1e6);
      const labels = Array.from({ length: steps + 1 }, (_, i) => (a.step * i).toFixed(a.decimals));
      expect(new Set(labels).size, labels.join(', ')).toBe(steps + 1);
    }
  }
  expect(axis(0.8, 4, 0.25)).toEqual({ step: 0.5, max: 2, decimals: 1 });
  expect(axis(101, 4, 0.25)).toEqual({ step: 50, max: 200, decimals: 0 });
});

test.describe('history', () => {
  const port = (msgs: number, lat: number) => ({ id: 1, rate: 10, lat, msgs, blocked: 0, dropped: 0 });
  const sampleEvery = (h: History, p: ReturnType<typeof port>) => {
    for (let i = 0; i < 8; i++) h.sample([p]);
  };

  test('latency is a gap while no message passes, the rate is not', () => {
    const h = new History();
    sampleEvery(h, port(10, 30));
    sampleEvery(h, port(10, 30));
    sampleEvery(h, port(25, 34));
    const s = h.get(1)!;
    expect([0, 1, 2].map((i) => s.at(s.lat, i))).toEqual([30, NaN, 34]);
    expect([0, 1, 2].map((i) => s.at(s.rate, i))).toEqual([10, 10, 10]);
  });

  test('comes back from session storage with the time away as a gap, and not after a minute', () => {
    const h = new History();
    for (let i = 0; i < 5; i++) sampleEvery(h, port(10 * (i + 1), 20 + i));
    const saved = h.save(1_000_000);
    const back = new History();
    back.restore(saved, 1_000_000 + 2 * SAMPLE_MS);
    const s = back.get(1)!;
    expect(s.count).toBe(7);
    expect(s.at(s.lat, 4)).toBe(24);
    expect(Number.isNaN(s.at(s.rate, 5)) && Number.isNaN(s.at(s.rate, 6))).toBe(true);
    const late = new History();
    late.restore(saved, 1_000_000 + 61_000);
    expect(late.get(1)).toBeUndefined();
    for (const bad of ['', 'not json', '{"at":"x"}', '{"at":1,"series":[[1,2,"x",3],null]}'])
      new History().restore(bad, 1);
  });
});

test('a panic is 32 controller messages, then a note-off for each of 128 notes on 16 channels', () => {
  const cc = controllerWords();
  expect(cc.length).toBe(32);
  expect(cc.slice(0, 2).concat(cc.slice(-2))).toEqual([0x20b07800, 0x20b07b00, 0x20bf7800, 0x20bf7b00]);
  const offs = noteOffWords();
  expect(offs.length).toBe(2048);
  expect(new Set(offs).size).toBe(2048);
  expect([offs[0], offs[127], offs[2047]]).toEqual([0x20800000, 0x20807f00, 0x208f7f00]);
});
