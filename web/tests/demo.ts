// A believable studio for the screenshots: a few ports with traffic, one
// flooded, one refused by the system, some inputs and a monitor full of notes.

import { HELLO, port, tick } from './fixture';

const ch = (...active: [number, number][]) => {
  const a = new Array(16).fill(999999);
  for (const [c, age] of active) a[c - 1] = age;
  return a;
};

export const demoHello = { ...HELLO, loopMidi: { running: true, ports: ['loopMIDI Port', 'Ableton Sync'] } };

export function demoTick(n: number, withLog = true) {
  // Phrases that swell and fall over the minute, with a little jitter.
  const wobble = (base: number) =>
    base * (0.55 + 0.35 * Math.sin(n / 70) + 0.25 * Math.sin(n / 23) ** 2 + 0.05 * Math.sin(n * 1.7));
  const log: number[][] = [];
  for (let i = 0; i < (withLog ? 40 : 0); i++) {
    const t = 83_000_000 + n * 33_000 + i * 800;
    const note = 48 + ((i * 5 + n) % 24);
    log.push([t, 1, 0, (0x20900000 | (note << 8) | (60 + (i % 60))) >>> 0]);
    if (i % 4 === 0) log.push([t + 100, 2, 0, (0x20b00000 | (1 << 8) | ((i * 3) % 128)) >>> 0]);
    if (i % 6 === 0) log.push([t + 200, 3, 1, 0x10f80000]);
    if (i % 9 === 0) log.push([t + 300, 1000, 3, (0x20e00000 | (0x10 << 8) | 0x48) >>> 0]);
    if (i % 13 === 0) log.push([t + 400, 2, 0, (0x20c10000 | (((n + i) % 24) << 8)) >>> 0]);
    if (i === 20) {
      // A short device inquiry reply in three packets.
      log.push(
        [t + 500, 2, 0, 0x30167e00, 0x06024300],
        [t + 500, 2, 0, 0x3026001a, 0x00010203],
        [t + 500, 2, 0, 0x30320405, 0],
      );
    }
  }
  return tick({
    ports: [
      port(1, 'Piano 1', {
        msgs: 184220 + n * 4,
        bytes: 552650 + n * 12,
        notes: 61230 + n,
        rate: wobble(142.4),
        peak: 611,
        lat: 34 + 8 * Math.sin(n / 40) ** 2,
        latMax: 410.7,
        ch: ch([1, 20], [2, 340], [10, 900]),
        joins: [4, 2],
      }),
      port(2, 'Synth Strings', {
        msgs: 50211 + n,
        bytes: 150633 + n * 3,
        notes: 9120,
        rate: wobble(36.8),
        peak: 220,
        lat: 41.0,
        latMax: 388.1,
        ch: ch([3, 120]),
        f: { clock: false, sense: false, sysex: true, channels: 0xfdff },
      }),
      port(3, 'Clock → DAW', {
        msgs: 912004 + n * 2,
        bytes: 912004 + n * 2,
        rate: 48.0,
        peak: 52,
        lat: 22.5,
        latMax: 190.2,
        bpm: 120.0,
        blocked: 3120,
        f: { clock: false, sense: true, sysex: false, channels: 65535 },
      }),
      port(4, 'Drum Machine', {
        msgs: 3021331,
        bytes: 9063993,
        notes: 1200000,
        rate: 0,
        peak: 9876,
        dropped: 41210,
        flood: true,
        lat: 35.1,
        latMax: 980.4,
        ch: ch([10, 1400]),
      }),
      port(5, 'Lighting Desk', { on: true, live: false, err: 'Windows refused the port (error 87).' }),
      port(6, 'Spare', { on: false, live: false }),
    ],
    log,
    devices: [
      { id: 1000, name: 'Arturia KeyStep 37', transport: 'USB', watch: true, present: true, msgs: 10233, rate: 12.3 },
      { id: 1001, name: 'Roland UM-ONE', transport: 'USB', watch: false, present: true, msgs: 0, rate: 0.0 },
      { id: 1002, name: 'Network Session 1', transport: 'Network', watch: false, present: false, msgs: 0, rate: 0.0 },
    ],
  });
}
