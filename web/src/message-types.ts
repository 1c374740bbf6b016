// The kinds of MIDI message a musician filters the monitor by, and what each
// entry's first word says about them. The monitor classifies 1500 entries a
// tick, so a word is classified by a table lookup, never by decoding it.

export type MessageType = 'notes' | 'cc' | 'program' | 'bend' | 'pressure' | 'sysex' | 'common' | 'realtime';
export const MESSAGE_TYPES: MessageType[] = [
  'notes',
  'cc',
  'program',
  'bend',
  'pressure',
  'sysex',
  'common',
  'realtime',
];

export const TYPE_LABELS: Record<MessageType, string> = {
  notes: 'Notes',
  cc: 'Controllers',
  program: 'Program change',
  bend: 'Pitch bend',
  pressure: 'Pressure',
  sysex: 'System exclusive',
  common: 'System common',
  realtime: 'Real-time',
};

export const TYPE_HINTS: Record<MessageType, string> = {
  notes: 'Note on and note off',
  cc: 'Control change, including the channel mode messages',
  program: 'Program change',
  bend: 'Pitch bend',
  pressure: 'Key (polyphonic) and channel pressure',
  sysex: 'System exclusive messages (F0 … F7)',
  common: 'Time code, song position, song select, tune request',
  realtime: 'Clock, start, continue, stop, active sensing, reset',
};

const BIT: Record<MessageType, number> = {
  notes: 1,
  cc: 2,
  program: 4,
  bend: 8,
  pressure: 16,
  sysex: 32,
  common: 64,
  realtime: 128,
};

export function typeMask(types: readonly MessageType[]): number {
  let m = 0;
  for (const t of types) m |= BIT[t];
  return m;
}

export const ALL_TYPES_MASK = typeMask(MESSAGE_TYPES);

// Status byte to type bit, for words of type 1 (system) and 2 (channel voice).
const BY_STATUS = new Uint8Array(256);
for (let s = 0x80; s < 0x100; s++) {
  const hi = s & 0xf0;
  BY_STATUS[s] =
    hi === 0x80 || hi === 0x90
      ? BIT.notes
      : hi === 0xa0 || hi === 0xd0
        ? BIT.pressure
        : hi === 0xb0
          ? BIT.cc
          : hi === 0xc0
            ? BIT.program
            : hi === 0xe0
              ? BIT.bend
              : s === 0xf0
                ? BIT.sysex
                : s >= 0xf8
                  ? BIT.realtime
                  : BIT.common;
}

/** The type bit of an entry by its first word; 0 for words Korvel does not write. */
export function typeBit(w0: number): number {
  const mt = w0 >>> 28;
  if (mt === 3) return BIT.sysex;
  if (mt !== 1 && mt !== 2) return 0;
  return BY_STATUS[(w0 >>> 16) & 0xff];
}

export function typeOf(w0: number): MessageType | null {
  const bit = typeBit(w0);
  for (const t of MESSAGE_TYPES) if (BIT[t] === bit) return t;
  return null;
}

/** The channel (0..15) of a channel message, or -1. */
export function channelOf(w0: number): number {
  if (w0 >>> 28 !== 2) return -1;
  const status = (w0 >>> 16) & 0xff;
  return status >= 0x80 && status < 0xf0 ? status & 0x0f : -1;
}

export interface EntryFilter {
  typeMask: number;
  channels: number;
  hideClock: boolean;
  hideSense: boolean;
}

/** Whether an entry with this first word passes the type, channel, clock and sensing filters. */
export function passesEntryFilter(f: EntryFilter, w0: number): boolean {
  const bit = typeBit(w0);
  // Words of an unknown type are never hidden by type: nothing names them.
  if (bit && !(f.typeMask & bit)) return false;
  const ch = channelOf(w0);
  if (ch >= 0 && !((f.channels >> ch) & 1)) return false;
  if (bit === BIT.realtime) {
    const status = (w0 >>> 16) & 0xff;
    if (f.hideClock && status === 0xf8) return false;
    if (f.hideSense && status === 0xfe) return false;
  }
  return true;
}

/** "ch 1–9, 11–16" for a channel mask: the channels it lets through, as ranges. */
export function channelRanges(mask: number): string {
  const parts: string[] = [];
  for (let c = 0; c < 16; c++) {
    if (!((mask >> c) & 1)) continue;
    let end = c;
    while (end + 1 < 16 && (mask >> (end + 1)) & 1) end++;
    parts.push(end === c ? String(c + 1) : `${c + 1}–${end + 1}`);
    c = end;
  }
  return parts.join(', ');
}

/** A port's filters, as the tick carries them. */
export interface PortFilters {
  clock: boolean;
  sense: boolean;
  sysex: boolean;
  channels: number;
}

const FILTER_HINTS = {
  clock: 'Removes MIDI clock and transport: clock, start, continue and stop (F8, FA, FB, FC).',
  sense: 'Removes active sensing (FE).',
  sysex: 'Removes system exclusive messages (F0 … F7).',
};

/** The badges of a port's active filters: text and what the filter removes. */
export function filterBadges(f: PortFilters): { text: string; hint: string }[] {
  const out: { text: string; hint: string }[] = [];
  if (f.clock) out.push({ text: 'no clock', hint: FILTER_HINTS.clock });
  if (f.sense) out.push({ text: 'no sensing', hint: FILTER_HINTS.sense });
  if (f.sysex) out.push({ text: 'no sysex', hint: FILTER_HINTS.sysex });
  const ch = f.channels & 0xffff;
  if (ch === 0) out.push({ text: 'no channels', hint: 'Removes every channel message; system messages pass.' });
  else if (ch !== 0xffff) {
    const ranges = channelRanges(ch);
    out.push({
      text: 'ch ' + ranges,
      hint: `Lets through channels ${ranges} only; removes channel messages on ${channelRanges(~ch & 0xffff)}.`,
    });
  }
  return out;
}
