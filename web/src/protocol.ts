// Shapes of the hello and tick messages, and lenient readers for them: the
// native side is trusted to be well-formed, but a wrong or missing member must
// never break the page, so every value is checked and given a default.

import { type NetAddress, type PortNetwork, readNetAddresses, readNetwork } from './network';

/**
 * What the program starts with and how far it lets the flood guard's limit go:
 * the same figures as its own (EngineSettings and kLeastMaxRate..kMostMaxRate in
 * src/engine/engine.h, kCloseToTrayDefault); the webhost suite checks that they agree.
 */
export const DEFAULTS = {
  guard: { guard: true, maxRate: 5000, autoReopen: true },
  leastMaxRate: 200,
  mostMaxRate: 100000,
  autostart: false,
  closeToTray: true,
} as const;

/** The settings switches of the "settings" command. */
export type SettingSwitch = 'guard' | 'autoReopen' | 'autostart' | 'closeToTray';

/** What a "network" command changes of a port's network settings; what it leaves out stays. */
export type NetworkChange = Partial<
  Pick<PortNetwork, 'on' | 'name' | 'port' | 'bind' | 'allowLocal' | 'allow' | 'connect'>
>;

/** Every command the page sends (docs/protocol.md has what each does and answers). */
export type Command =
  | { cmd: 'ready' }
  | { cmd: 'ui'; state: unknown }
  | ({ cmd: 'settings'; maxRate?: number } & { [key in SettingSwitch]?: boolean })
  | { cmd: 'open'; url: string }
  | { cmd: 'midiSettings' }
  | { cmd: 'export'; text: string; name: string }
  | { cmd: 'enable'; id: number; on: boolean }
  | { cmd: 'restartService' }
  | { cmd: 'quit' }
  | { cmd: 'reopen'; id: number }
  | { cmd: 'add'; name: string }
  | { cmd: 'import' }
  | { cmd: 'remove'; id: number }
  | { cmd: 'rename'; id: number; name: string }
  | ({ cmd: 'filters'; id: number } & Filters)
  | { cmd: 'join'; id: number; to: number; on: boolean }
  | { cmd: 'reset'; id: number }
  | { cmd: 'move'; id: number; index: number }
  | { cmd: 'watch'; id: number; on: boolean }
  | { cmd: 'devices' }
  | { cmd: 'retry' }
  | { cmd: 'send'; id: number; words: number[] }
  | ({ cmd: 'network'; id: number } & NetworkChange)
  | { cmd: 'connect'; id: number; host: string; port: number }
  | ({ cmd: 'disconnect'; id: number } & ({ participant: number } | { host: string; port: number }));

export interface Settings {
  guard: boolean;
  maxRate: number;
  autoReopen: boolean;
}

export interface Hello {
  type: 'hello';
  running: boolean;
  error: string;
  sdkUrl: string;
  /** The label of the page's button to sdkUrl. */
  sdkLabel: string;
  guard: Settings;
  autostart: boolean;
  closeToTray: boolean;
  ui: unknown;
  loopMidi: { running: boolean; ports: string[] };
  netAddresses: NetAddress[];
  version: string;
  /** The system the program runs on: 'windows' (also when an older program does not say), 'linux', … */
  platform: string;
  /** The port engine that serves, by its name; '' while none does. */
  engine: string;
}

/** What the port engine tells of the system it serves through (JACK's server); '' and 0 where nothing. */
export interface EngineFacts {
  name: string;
  server: string;
  client: string;
  sampleRate: number;
  bufferFrames: number;
  bufferMs: number;
  xruns: number;
}

export interface Filters {
  clock: boolean;
  sense: boolean;
  sysex: boolean;
  channels: number;
}

export interface Port {
  id: number;
  name: string;
  on: boolean;
  live: boolean;
  flood: boolean;
  err: string;
  msgs: number;
  bytes: number;
  blocked: number;
  dropped: number;
  notes: number;
  rate: number;
  peak: number;
  lat: number;
  latMax: number;
  bpm: number;
  ch: number[];
  f: Filters;
  joins: number[];
  net: PortNetwork | null;
}

export interface Device {
  id: number;
  name: string;
  transport: string;
  watch: boolean;
  present: boolean;
  msgs: number;
  rate: number;
}

export interface Notice {
  kind: string;
  text: string;
}

export interface Health {
  answering: boolean;
  busyMs: number;
  restarting: boolean;
  busyWith: string;
}

export interface Tick {
  type: 'tick';
  running: boolean;
  health: Health;
  /** null when the tick carried no usable port list: the page keeps the last one. */
  ports: Port[] | null;
  lost: number;
  log: unknown[];
  devices: Device[] | null;
  notices: Notice[];
  /** Why the engine does not run; '' while it does. */
  error: string;
  engine: EngineFacts;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const bool = (o: Obj, k: string, d: boolean): boolean => (typeof o[k] === 'boolean' ? (o[k] as boolean) : d);
const num = (o: Obj, k: string, d: number): number => {
  const v = o[k];
  return typeof v === 'number' && Number.isFinite(v) ? v : d;
};
const str = (o: Obj, k: string): string => (typeof o[k] === 'string' ? (o[k] as string) : '');
const obj = (o: Obj, k: string): Obj => (isObj(o[k]) ? (o[k] as Obj) : {});

const NEVER = 999999;

function readPort(v: unknown): Port | null {
  if (!isObj(v) || typeof v.id !== 'number' || !Number.isFinite(v.id)) return null;
  const f = obj(v, 'f');
  const ch: number[] = [];
  const rawCh = Array.isArray(v.ch) ? v.ch : [];
  for (let i = 0; i < 16; i++) {
    const a = rawCh[i];
    ch.push(typeof a === 'number' && Number.isFinite(a) ? a : NEVER);
  }
  const joins = Array.isArray(v.joins) ? v.joins.filter((j): j is number => typeof j === 'number') : [];
  return {
    id: v.id,
    name: str(v, 'name'),
    on: bool(v, 'on', false),
    live: bool(v, 'live', false),
    flood: bool(v, 'flood', false),
    err: str(v, 'err'),
    msgs: num(v, 'msgs', 0),
    bytes: num(v, 'bytes', 0),
    blocked: num(v, 'blocked', 0),
    dropped: num(v, 'dropped', 0),
    notes: num(v, 'notes', 0),
    rate: num(v, 'rate', 0),
    peak: num(v, 'peak', 0),
    lat: num(v, 'lat', 0),
    latMax: num(v, 'latMax', 0),
    bpm: num(v, 'bpm', 0),
    ch,
    f: {
      clock: bool(f, 'clock', false),
      sense: bool(f, 'sense', false),
      sysex: bool(f, 'sysex', false),
      channels: num(f, 'channels', 0xffff) & 0xffff,
    },
    joins,
    net: readNetwork(v),
  };
}

function readDevice(v: unknown): Device | null {
  if (!isObj(v) || typeof v.id !== 'number' || !Number.isFinite(v.id)) return null;
  return {
    id: v.id,
    name: str(v, 'name'),
    transport: str(v, 'transport'),
    watch: bool(v, 'watch', false),
    present: bool(v, 'present', false),
    msgs: num(v, 'msgs', 0),
    rate: num(v, 'rate', 0),
  };
}

function list<T>(v: unknown, read: (x: unknown) => T | null): T[] | null {
  if (!Array.isArray(v)) return null;
  const out: T[] = [];
  for (const x of v) {
    const r = read(x);
    if (r) out.push(r);
  }
  return out;
}

export function readHello(o: Obj): Hello {
  const g = obj(o, 'guard');
  const lm = obj(o, 'loopMidi');
  return {
    type: 'hello',
    running: bool(o, 'running', false),
    error: str(o, 'error'),
    sdkUrl: str(o, 'sdkUrl'),
    sdkLabel: str(o, 'sdkLabel') || 'Get the driver',
    guard: {
      guard: bool(g, 'enabled', DEFAULTS.guard.guard),
      maxRate: num(g, 'maxRate', DEFAULTS.guard.maxRate),
      autoReopen: bool(g, 'autoReopen', DEFAULTS.guard.autoReopen),
    },
    autostart: bool(o, 'autostart', DEFAULTS.autostart),
    closeToTray: bool(o, 'closeToTray', DEFAULTS.closeToTray),
    ui: o.ui,
    loopMidi: {
      running: bool(lm, 'running', false),
      ports: Array.isArray(lm.ports) ? lm.ports.filter((p): p is string => typeof p === 'string') : [],
    },
    netAddresses: readNetAddresses(o),
    version: str(o, 'version'),
    platform: str(o, 'platform') || 'windows',
    engine: str(o, 'engine'),
  };
}

export function readTick(o: Obj): Tick {
  const h = obj(o, 'health');
  return {
    type: 'tick',
    running: bool(o, 'running', false),
    health: {
      answering: bool(h, 'answering', true),
      busyMs: num(h, 'busyMs', 0),
      restarting: bool(h, 'restarting', false),
      busyWith: str(h, 'busyWith'),
    },
    ports: list(o.ports, readPort),
    lost: Math.max(0, num(o, 'lost', 0)),
    log: Array.isArray(o.log) ? o.log : [],
    devices: list(o.devices, readDevice),
    notices: list(o.notices, (n) => (isObj(n) ? { kind: str(n, 'kind'), text: str(n, 'text') } : null)) ?? [],
    error: str(o, 'error'),
    engine: readEngineFacts(obj(o, 'engine')),
  };
}

function readEngineFacts(e: Obj): EngineFacts {
  return {
    name: str(e, 'name'),
    server: str(e, 'server'),
    client: str(e, 'client'),
    sampleRate: num(e, 'sampleRate', 0),
    bufferFrames: num(e, 'bufferFrames', 0),
    bufferMs: num(e, 'bufferMs', 0),
    xruns: num(e, 'xruns', 0),
  };
}

/** The message as a hello or a tick; null for anything else (which the page ignores). */
export function readMessage(m: unknown): Hello | Tick | null {
  if (!isObj(m)) return null;
  if (m.type === 'hello') return readHello(m);
  if (m.type === 'tick') return readTick(m);
  return null;
}
