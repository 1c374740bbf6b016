// Turns the monitor's Universal MIDI Packet words back into what a musician
// reads. The native side encodes every MIDI 1.0 message in group 0: type 2 for
// channel voice messages, type 1 for the other system messages and type 3 for
// system exclusive, six bytes to a packet.

export interface Decoded {
  /** Short name of the message kind, e.g. "Note on". */
  name: string;
  /** MIDI channel 1..16, or 0 for system messages. */
  ch: number;
  /** The rest of the message, readable. */
  detail: string;
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/** Note name with middle C (note 60) as C4. */
export function noteName(note: number): string {
  return NOTE_NAMES[note % 12] + String(Math.floor(note / 12) - 1);
}

const CONTROLLERS: Record<number, string> = {
  0: 'Bank select',
  1: 'Modulation',
  2: 'Breath',
  4: 'Foot pedal',
  5: 'Portamento time',
  6: 'Data entry',
  7: 'Volume',
  8: 'Balance',
  10: 'Pan',
  11: 'Expression',
  12: 'Effect 1',
  13: 'Effect 2',
  16: 'General purpose 1',
  17: 'General purpose 2',
  18: 'General purpose 3',
  19: 'General purpose 4',
  64: 'Sustain pedal',
  65: 'Portamento',
  66: 'Sostenuto',
  67: 'Soft pedal',
  68: 'Legato',
  69: 'Hold 2',
  70: 'Sound variation',
  71: 'Resonance',
  72: 'Release time',
  73: 'Attack time',
  74: 'Brightness',
  75: 'Decay time',
  76: 'Vibrato rate',
  77: 'Vibrato depth',
  78: 'Vibrato delay',
  79: 'Sound controller 10',
  80: 'General purpose 5',
  81: 'General purpose 6',
  82: 'General purpose 7',
  83: 'General purpose 8',
  84: 'Portamento control',
  88: 'High-resolution velocity',
  91: 'Reverb',
  92: 'Tremolo',
  93: 'Chorus',
  94: 'Detune',
  95: 'Phaser',
  96: 'Data increment',
  97: 'Data decrement',
  98: 'NRPN LSB',
  99: 'NRPN MSB',
  100: 'RPN LSB',
  101: 'RPN MSB',
  120: 'All sound off',
  121: 'Reset all controllers',
  122: 'Local control',
  123: 'All notes off',
  124: 'Omni off',
  125: 'Omni on',
  126: 'Mono on',
  127: 'Poly on',
};

export function controllerName(cc: number): string {
  const name = CONTROLLERS[cc];
  if (name) return name;
  // 32..63 carry the fine (LSB) half of controllers 0..31.
  if (cc >= 32 && cc < 64 && CONTROLLERS[cc - 32]) return CONTROLLERS[cc - 32] + ' (LSB)';
  return 'Controller ' + cc;
}

const MTC_PIECES = [
  'frames low',
  'frames high',
  'seconds low',
  'seconds high',
  'minutes low',
  'minutes high',
  'hours low',
  'hours high',
];

const SYSEX_SHOWN = 256;

const hex2 = (b: number) => (b < 16 ? '0' : '') + b.toString(16).toUpperCase();

function channelMessage(status: number, d1: number, d2: number): Decoded {
  const ch = (status & 0x0f) + 1;
  switch (status & 0xf0) {
    case 0x80:
      return { name: 'Note off', ch, detail: `${noteName(d1)} (${d1}) vel ${d2}` };
    case 0x90:
      return d2 === 0
        ? { name: 'Note off', ch, detail: `${noteName(d1)} (${d1}) vel 0` }
        : { name: 'Note on', ch, detail: `${noteName(d1)} (${d1}) vel ${d2}` };
    case 0xa0:
      return { name: 'Key pressure', ch, detail: `${noteName(d1)} (${d1}) ${d2}` };
    case 0xb0:
      return { name: 'Control change', ch, detail: `${controllerName(d1)} (${d1}) = ${d2}` };
    case 0xc0:
      return { name: 'Program change', ch, detail: `program ${d1 + 1}` };
    case 0xd0:
      return { name: 'Channel pressure', ch, detail: String(d1) };
    default: {
      const bend = ((d2 << 7) | d1) - 8192;
      return { name: 'Pitch bend', ch, detail: bend > 0 ? '+' + bend : String(bend) };
    }
  }
}

function systemMessage(status: number, d1: number, d2: number): Decoded {
  switch (status) {
    case 0xf1:
      return { name: 'MIDI time code', ch: 0, detail: `${MTC_PIECES[(d1 >> 4) & 7]} ${d1 & 0x0f}` };
    case 0xf2: {
      const sixteenths = (d2 << 7) | d1;
      return {
        name: 'Song position',
        ch: 0,
        detail: `${sixteenths} sixteenths (bar ${Math.floor(sixteenths / 16) + 1})`,
      };
    }
    case 0xf3:
      return { name: 'Song select', ch: 0, detail: `song ${d1}` };
    case 0xf6:
      return { name: 'Tune request', ch: 0, detail: '' };
    case 0xf7:
      return { name: 'End of exclusive', ch: 0, detail: '' };
    case 0xf8:
      return { name: 'Clock', ch: 0, detail: '' };
    case 0xfa:
      return { name: 'Start', ch: 0, detail: '' };
    case 0xfb:
      return { name: 'Continue', ch: 0, detail: '' };
    case 0xfc:
      return { name: 'Stop', ch: 0, detail: '' };
    case 0xfe:
      return { name: 'Active sensing', ch: 0, detail: '' };
    case 0xff:
      return { name: 'Reset', ch: 0, detail: '' };
    default:
      return { name: 'System message', ch: 0, detail: hex2(status) };
  }
}

/** The payload bytes of system exclusive packets (type 3), in order, without F0/F7. */
export function sysexPayload(words: ArrayLike<number>): number[] {
  const bytes: number[] = [];
  for (let i = 0; i + 1 < words.length; i += 2) {
    const w0 = words[i] >>> 0;
    const w1 = words[i + 1] >>> 0;
    const k = Math.min((w0 >>> 16) & 0x0f, 6);
    const packet = [(w0 >>> 8) & 0xff, w0 & 0xff, w1 >>> 24, (w1 >>> 16) & 0xff, (w1 >>> 8) & 0xff, w1 & 0xff];
    for (let j = 0; j < k; j++) bytes.push(packet[j] & 0x7f);
  }
  return bytes;
}

/** Status of a system exclusive packet: 0 whole, 1 start, 2 continue, 3 end. */
export const sysexStatus = (w0: number): number => (w0 >>> 20) & 0x0f;

/** Decodes one message: a single word of type 1 or 2, or the joined packets of a system exclusive. */
export function decode(words: ArrayLike<number>): Decoded {
  if (words.length === 0) return { name: 'Empty', ch: 0, detail: '' };
  const w0 = words[0] >>> 0;
  const type = w0 >>> 28;
  const status = (w0 >>> 16) & 0xff;
  const d1 = (w0 >>> 8) & 0x7f;
  const d2 = w0 & 0x7f;
  if (type === 2 && status >= 0x80 && status < 0xf0) return channelMessage(status, d1, d2);
  if (type === 1 && status >= 0xf0) return systemMessage(status, d1, d2);
  if (type === 3) {
    const payload = sysexPayload(words);
    const complete = sysexStatus(w0) === 0 || sysexStatus(words[words.length - 2] >>> 0) === 3;
    const length = payload.length + 2;
    // Long dumps are cut for the row; the length still tells the whole size.
    const shown = payload.length > SYSEX_SHOWN ? payload.slice(0, SYSEX_SHOWN) : payload;
    const tail = !complete || shown.length < payload.length ? '…' : 'F7';
    const body = ['F0', ...shown.map(hex2), tail].join(' ');
    return { name: 'System exclusive', ch: 0, detail: `${length} bytes: ${body}` };
  }
  return { name: 'Unknown', ch: 0, detail: rawWords(words) };
}

function messageLength(status: number): number {
  if (status < 0xc0 || (status >= 0xe0 && status <= 0xef)) return 3;
  if (status <= 0xdf) return 2;
  if (status === 0xf1 || status === 0xf3) return 2;
  return status === 0xf2 ? 3 : 1;
}

/**
 * The MIDI 1.0 bytes of one message: the status and its data bytes, or for
 * system exclusive F0, the payload and F7 (no F7 while the message is cut).
 * Empty for words Korvel does not write.
 */
export function midiBytes(words: ArrayLike<number>): number[] {
  if (words.length === 0) return [];
  const w0 = words[0] >>> 0;
  const type = w0 >>> 28;
  if (type === 3) {
    const complete = sysexStatus(w0) === 0 || sysexStatus(words[words.length - 2] >>> 0) === 3;
    const bytes = [0xf0, ...sysexPayload(words)];
    if (complete) bytes.push(0xf7);
    return bytes;
  }
  const status = (w0 >>> 16) & 0xff;
  if ((type !== 1 && type !== 2) || status < 0x80) return [];
  return [status, (w0 >>> 8) & 0x7f, w0 & 0x7f].slice(0, messageLength(status));
}

/** Bytes as two-digit hexadecimal separated by spaces, the way MIDI monitors show them. */
export function hexBytes(bytes: ArrayLike<number>, limit = Infinity): string {
  const n = Math.min(bytes.length, limit);
  let out = '';
  for (let i = 0; i < n; i++) out += (i ? ' ' : '') + hex2(bytes[i]);
  return n < bytes.length ? out + ' …' : out;
}

/** A hex dump: 16 bytes a line, each line led by its offset. */
export function hexDump(bytes: ArrayLike<number>): string {
  const lines: string[] = [];
  for (let i = 0; i < bytes.length; i += 16) {
    const line: number[] = [];
    for (let j = i; j < Math.min(i + 16, bytes.length); j++) line.push(bytes[j]);
    lines.push(i.toString(16).toUpperCase().padStart(4, '0') + '  ' + hexBytes(line));
  }
  return lines.join('\n');
}

/** The words as eight-digit hexadecimal, the way a developer compares them. */
export function rawWords(words: ArrayLike<number>): string {
  const parts: string[] = [];
  for (let i = 0; i < words.length; i++) parts.push((words[i] >>> 0).toString(16).toUpperCase().padStart(8, '0'));
  return parts.join(' ');
}

/** One line of text: name, channel and detail. */
export function describe(words: ArrayLike<number>): string {
  const d = decode(words);
  let text = d.name;
  if (d.ch) text += ' ch ' + d.ch;
  if (d.detail) text += ' ' + d.detail;
  return text;
}
