// The page's own state, kept by Korvel with the "ui" command and handed back
// in the hello. Whatever comes back is checked member by member; anything
// unknown or malformed falls back to the default.

import { MESSAGE_TYPES, type MessageType } from './message-types';

export type View = 'ports' | 'routes' | 'monitor' | 'devices' | 'engine';
export const VIEWS: View[] = ['ports', 'routes', 'monitor', 'devices', 'engine'];

export interface Columns {
  spark: boolean;
  counters: boolean;
  latency: boolean;
  tempo: boolean;
  channels: boolean;
}

/** What the monitor's time column shows. */
export type TimeMode = 'start' | 'clock' | 'delta';
export const TIME_MODES: TimeMode[] = ['start', 'clock', 'delta'];

/** Which byte columns the monitor shows beside the decoded message. */
export type BytesMode = 'none' | 'midi' | 'ump' | 'both';
export const BYTES_MODES: BytesMode[] = ['none', 'midi', 'ump', 'both'];

export interface MonitorFilter {
  port: number; // 0 = all; devices have ids from 1000
  kinds: number[];
  text: string;
  types: MessageType[];
  /** Channels shown, bit n for channel n + 1; system messages are not affected. */
  channels: number;
  hideClock: boolean;
  hideSense: boolean;
  time: TimeMode;
  bytes: BytesMode;
}

export interface UiState {
  view: View;
  chart: boolean;
  selected: number;
  columns: Columns;
  monitor: MonitorFilter;
}

export const ALL_KINDS = [0, 1, 3, 4, 5];

export function defaultUi(): UiState {
  return {
    view: 'ports',
    chart: true,
    selected: 0,
    columns: { spark: true, counters: true, latency: true, tempo: true, channels: true },
    monitor: {
      port: 0,
      kinds: ALL_KINDS.slice(),
      text: '',
      types: MESSAGE_TYPES.slice(),
      channels: 0xffff,
      hideClock: false,
      hideSense: false,
      time: 'start',
      bytes: 'none',
    },
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], d: T): T =>
  (allowed as readonly unknown[]).includes(v) ? (v as T) : d;

export function readUi(stored: unknown): UiState {
  const ui = defaultUi();
  if (!isObj(stored)) return ui;
  ui.view = oneOf(stored.view, VIEWS, ui.view);
  if (typeof stored.chart === 'boolean') ui.chart = stored.chart;
  if (typeof stored.selected === 'number' && Number.isInteger(stored.selected)) ui.selected = stored.selected;
  if (isObj(stored.columns)) {
    const c = stored.columns;
    for (const k of Object.keys(ui.columns) as (keyof Columns)[])
      if (typeof c[k] === 'boolean') ui.columns[k] = c[k] as boolean;
  }
  if (isObj(stored.monitor)) {
    const m = stored.monitor;
    const f = ui.monitor;
    if (typeof m.port === 'number' && Number.isInteger(m.port)) f.port = m.port;
    if (Array.isArray(m.kinds)) f.kinds = ALL_KINDS.filter((k) => (m.kinds as unknown[]).includes(k));
    if (typeof m.text === 'string') f.text = m.text.slice(0, 200);
    if (Array.isArray(m.types)) f.types = MESSAGE_TYPES.filter((t) => (m.types as unknown[]).includes(t));
    if (typeof m.channels === 'number' && Number.isInteger(m.channels)) f.channels = m.channels & 0xffff;
    if (typeof m.hideClock === 'boolean') f.hideClock = m.hideClock;
    if (typeof m.hideSense === 'boolean') f.hideSense = m.hideSense;
    f.time = oneOf(m.time, TIME_MODES, f.time);
    // Earlier pages stored only whether the words were shown.
    f.bytes = m.raw === true ? 'ump' : f.bytes;
    f.bytes = oneOf(m.bytes, BYTES_MODES, f.bytes);
  }
  return ui;
}
