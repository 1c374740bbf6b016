// The monitor: every entry of every tick, decoded, in a virtualised list so
// that only the rows on screen exist in the document however many are kept.
// Filters narrow it by port, kind, message type and channel; a pause freezes
// what is shown while new entries are still kept; a system exclusive row
// opens to its whole dump.

import { download } from './bridge';
import { fmtInt, fmtTime, h, setAttr, setHidden, setText, toggleClass } from './dom';
import type { Context } from './context';
import { menu } from './menu';
import {
  ALL_TYPES_MASK,
  MESSAGE_TYPES,
  TYPE_HINTS,
  TYPE_LABELS,
  passesEntryFilter,
  typeMask,
  typeOf,
  type EntryFilter,
} from './message-types';
import { Kind, MONITOR_KEEP, MonitorStore, type Row } from './monitor-store';
import { describe, hexBytes, hexDump, midiBytes, rawWords } from './ump';
import { ALL_KINDS, BYTES_MODES, TIME_MODES, type BytesMode, type TimeMode } from './ui-state';

const ROW_PX = 22;
const BURST_ENTRIES = 200;
/** Bytes a row shows of a long message; the dump shows them all. */
const ROW_BYTES = 32;
const KIND_NAMES: Record<number, string> = {
  [Kind.Passed]: 'passed',
  [Kind.Blocked]: 'blocked',
  [Kind.Watched]: 'watched',
  [Kind.Sent]: 'sent',
  [Kind.NetworkIn]: 'network in',
};
const kindName = (k: number) => KIND_NAMES[k] ?? 'kind ' + k;
const TIME_NAMES: Record<TimeMode, string> = {
  start: 'Since Korvel started',
  clock: 'Time of day',
  delta: 'Since the previous entry',
};
const TIME_HEADS: Record<TimeMode, string> = {
  start: 'time since start',
  clock: 'time of day',
  delta: 'since previous',
};
const BYTES_NAMES: Record<BytesMode, string> = {
  none: 'Message only',
  midi: 'MIDI 1.0 bytes',
  ump: 'UMP words',
  both: 'Bytes and words',
};
const SHORT_TYPE: Record<string, string> = { program: 'Program', bend: 'Pitch bend', sysex: 'SysEx', common: 'Common' };

interface Cells {
  el: HTMLElement;
  time: HTMLElement;
  source: HTMLElement;
  kind: HTMLElement;
  text: HTMLElement;
  midi: HTMLElement;
  raw: HTMLElement;
  /** What the cells show now, so an unchanged row is not written again. */
  key: string;
}

/** Time of day from a wall-clock millisecond count, local, as hh:mm:ss.mmm. */
function fmtClock(ms: number): string {
  const d = new Date(ms);
  const p2 = (n: number) => String(n).padStart(2, '0');
  return `${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

/** A gap between two entries, microseconds. */
export function fmtDelta(us: number): string {
  return us < 1_000_000 ? `+${(us / 1000).toFixed(3)} ms` : `+${(us / 1_000_000).toFixed(3)} s`;
}

/** The first index in the sorted a[from..] whose value is at least v. */
function lowerBound(a: number[], from: number, v: number): number {
  let lo = from,
    hi = a.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class MonitorView {
  readonly el: HTMLElement;
  readonly store = new MonitorStore();
  private names = new Map<number, string>();
  private viewport: HTMLElement;
  private spacer: HTMLElement;
  private body: HTMLElement;
  private pool: Cells[] = [];
  private counts: HTMLElement;
  private table!: HTMLElement;
  private pauseButton: HTMLButtonElement;
  private jump: HTMLButtonElement;
  private portSelect: HTMLSelectElement;
  private textBox: HTMLInputElement;
  private timeSelect: HTMLSelectElement;
  private bytesSelect: HTMLSelectElement;
  private hideClock: HTMLButtonElement;
  private hideSense: HTMLButtonElement;
  private kindBoxes = new Map<number, HTMLInputElement>();
  private typeChips = new Map<string, HTMLButtonElement>();
  private channelButtons: HTMLButtonElement[] = [];
  private channelsButton: HTMLButtonElement;
  private dump: HTMLDialogElement;
  /** Entries from this sequence number on arrived during the pause: kept, not shown. */
  private pausedAt = -1;
  private follow = true;
  /** Sequence numbers that pass the filter, when a filter is set; null = every row. */
  private shown: number[] | null = null;
  private shownStart = 0;
  private textCache = new Map<number, string>();
  private renderQueued = false;
  private sourcesKey = '';
  private skippedLast = false;
  private catchUp = 0;
  /** Wall-clock microseconds minus Korvel's monitor time: the smallest seen is the truest. */
  private wallOffset = NaN;
  /** Index (among the rows shown) of the row the keyboard is on; -1 = none. */
  private cursor = -1;
  /** Bumped whenever every shown row has to be written again. */
  private epoch = 0;
  private entryFilter: EntryFilter = { typeMask: ALL_TYPES_MASK, channels: 0xffff, hideClock: false, hideSense: false };
  visible = false;

  constructor(private ctx: Context) {
    const f = ctx.ui.monitor;
    this.pauseButton = h('button', { type: 'button', class: 'tool pause', 'aria-pressed': 'false' }, 'Pause');
    this.pauseButton.addEventListener('click', () => this.setPaused(this.pausedAt < 0));
    const clear = h('button', { type: 'button', class: 'tool' }, 'Clear');
    clear.addEventListener('click', () => {
      this.store.clear();
      this.textCache.clear();
      if (this.pausedAt >= 0) this.pausedAt = 0;
      this.refilter();
    });
    const exportMenu = menu('Export', 'Export the shown entries');
    const exportText = h('button', { type: 'button', class: 'tool' }, 'As text');
    exportText.addEventListener('click', () => this.exportShown('txt'));
    const exportCsv = h('button', { type: 'button', class: 'tool' }, 'As CSV');
    exportCsv.addEventListener('click', () => this.exportShown('csv'));
    exportMenu.box.append(exportText, exportCsv);

    this.portSelect = h(
      'select',
      { class: 'port-select', 'aria-label': 'Show port or device' },
      h('option', { value: '0' }, 'All ports and devices'),
    );
    this.portSelect.addEventListener('change', () => {
      ctx.ui.monitor.port = Number(this.portSelect.value);
      this.changed();
    });
    const kinds = h('span', { class: 'kinds', role: 'group', 'aria-label': 'Kinds shown' });
    for (const k of ALL_KINDS) {
      const cb = h('input', { type: 'checkbox' });
      cb.checked = f.kinds.includes(k);
      cb.addEventListener('change', () => {
        ctx.ui.monitor.kinds = ALL_KINDS.filter((x) => this.kindBoxes.get(x)!.checked);
        this.changed();
      });
      this.kindBoxes.set(k, cb);
      kinds.append(h('label', { class: 'check kind-' + kindName(k).replace(' ', '-') }, cb, ' ' + kindName(k)));
    }
    this.textBox = h('input', {
      type: 'search',
      placeholder: 'Filter text',
      'aria-label': 'Filter by text',
      spellcheck: 'false',
    });
    this.textBox.value = f.text;
    this.textBox.addEventListener('input', () => {
      ctx.ui.monitor.text = this.textBox.value;
      this.changed();
    });

    const toggle = (label: string, title: string, flip: () => void) => {
      const b = h('button', { type: 'button', class: 'tool', 'aria-pressed': 'false', title }, label);
      b.addEventListener('click', () => {
        flip();
        this.changed();
      });
      return b;
    };
    this.hideClock = toggle(
      'Hide clock',
      'Hides MIDI clock (F8); start, continue and stop still show',
      () => (ctx.ui.monitor.hideClock = !ctx.ui.monitor.hideClock),
    );
    this.hideSense = toggle(
      'Hide active sensing',
      'Hides active sensing (FE)',
      () => (ctx.ui.monitor.hideSense = !ctx.ui.monitor.hideSense),
    );
    // The type buttons are the colour key too: each wears its type's colour.
    const types = h('span', { class: 'types', role: 'group', 'aria-label': 'Message types shown, each in its colour' });
    for (const t of MESSAGE_TYPES) {
      const chip = h(
        'button',
        { type: 'button', class: 'chip', 'data-type': t, 'aria-pressed': 'true', title: TYPE_HINTS[t] },
        h('span', { class: 'swatch', 'aria-hidden': 'true' }),
        SHORT_TYPE[t] ?? TYPE_LABELS[t],
      );
      chip.addEventListener('click', () => {
        const m = ctx.ui.monitor;
        m.types = m.types.includes(t)
          ? m.types.filter((x) => x !== t)
          : MESSAGE_TYPES.filter((x) => x === t || m.types.includes(x));
        this.changed();
      });
      this.typeChips.set(t, chip);
      types.append(chip);
    }
    // Sixteen switches are chosen several at a time: this box stays open.
    const channels = menu('Channels', 'Channels shown', false);
    this.channelsButton = channels.button;
    const grid = h('div', { class: 'channels' });
    for (let c = 0; c < 16; c++) {
      const b = h(
        'button',
        { type: 'button', class: 'chan', 'aria-pressed': 'true', 'aria-label': 'Channel ' + (c + 1) },
        String(c + 1),
      );
      b.addEventListener('click', () => {
        ctx.ui.monitor.channels ^= 1 << c;
        this.changed();
      });
      this.channelButtons.push(b);
      grid.append(b);
    }
    const allCh = h('button', { type: 'button', class: 'tool small' }, 'All');
    allCh.addEventListener('click', () => {
      ctx.ui.monitor.channels = 0xffff;
      this.changed();
    });
    const noCh = h('button', { type: 'button', class: 'tool small' }, 'None');
    noCh.addEventListener('click', () => {
      ctx.ui.monitor.channels = 0;
      this.changed();
    });
    channels.box.append(
      grid,
      h('span', { class: 'chan-all' }, allCh, noCh),
      h('p', { class: 'dim note' }, 'System messages have no channel and always show.'),
    );

    const choice = <T extends string>(
      label: string,
      values: readonly T[],
      names: Record<T, string>,
      set: (v: T) => void,
    ) => {
      const sel = h('select', { 'aria-label': label });
      for (const v of values) sel.append(h('option', { value: v }, names[v]));
      sel.addEventListener('change', () => set(sel.value as T));
      return sel;
    };
    this.timeSelect = choice('Time column', TIME_MODES, TIME_NAMES, (v) => {
      ctx.ui.monitor.time = v;
      ctx.saveUi();
      this.repaint();
    });
    this.bytesSelect = choice('Bytes shown', BYTES_MODES, BYTES_NAMES, (v) => {
      ctx.ui.monitor.bytes = v;
      ctx.saveUi();
      this.applyColumns();
    });
    this.counts = h('span', { class: 'counts dim', role: 'status', 'aria-live': 'off' });

    this.spacer = h('div', { class: 'mon-spacer' });
    this.body = h('div', { class: 'mon-body' });
    this.viewport = h(
      'div',
      {
        class: 'mon-viewport',
        role: 'rowgroup',
        tabindex: 0,
        'aria-label': 'Entries, newest last',
        'aria-describedby': 'mon-keys',
      },
      this.spacer,
      this.body,
    );
    this.viewport.addEventListener('scroll', () => {
      const atEnd = this.viewport.scrollTop + this.viewport.clientHeight >= this.viewport.scrollHeight - ROW_PX;
      this.follow = atEnd;
      this.queueRender();
    });
    this.viewport.addEventListener('keydown', (e) => this.keys(e));
    this.body.addEventListener('click', (e) => {
      const el = (e.target as Element).closest<HTMLElement>('.mon-row');
      const index = el ? Number(el.dataset.index) : NaN;
      if (!Number.isInteger(index)) return;
      this.cursor = index;
      this.follow = false;
      this.queueRender();
      this.openDump(index);
    });
    this.jump = h('button', { type: 'button', class: 'tool jump', hidden: true }, 'Jump to latest ↓');
    this.jump.addEventListener('click', () => {
      this.follow = true;
      this.cursor = -1;
      this.render();
      this.viewport.focus();
    });
    const head = h(
      'div',
      { role: 'rowgroup', class: 'mon-head-group' },
      h(
        'div',
        { class: 'mon-row mon-head', role: 'row' },
        h('span', { role: 'columnheader', class: 'time' }, 'Time'),
        h('span', { role: 'columnheader' }, 'Port'),
        h('span', { role: 'columnheader' }, 'Kind'),
        h('span', { role: 'columnheader' }, 'Message'),
        h('span', { role: 'columnheader', class: 'midi' }, 'Bytes'),
        h('span', { role: 'columnheader', class: 'raw' }, 'Words'),
      ),
    );
    this.dump = h('dialog', { class: 'dump', 'aria-labelledby': 'dump-title' });

    this.el = h(
      'section',
      {
        class: 'view monitor-view',
        id: 'view-monitor',
        role: 'tabpanel',
        'aria-labelledby': 'tab-monitor',
        hidden: true,
      },
      h(
        'div',
        { class: 'toolbar wrap' },
        this.pauseButton,
        clear,
        this.portSelect,
        kinds,
        this.textBox,
        h('span', { class: 'spacer' }),
        exportMenu.el,
      ),
      h(
        'div',
        { class: 'toolbar wrap second' },
        this.hideClock,
        this.hideSense,
        types,
        channels.el,
        h('label', { class: 'field' }, 'Time ', this.timeSelect),
        h('label', { class: 'field' }, 'Show ', this.bytesSelect),
      ),
      h(
        'div',
        { class: 'mon-frame' },
        (this.table = h('div', { class: 'mon-table', role: 'table', 'aria-label': 'Monitor' }, head, this.viewport)),
        this.jump,
      ),
      h('div', { class: 'mon-foot' }, this.counts),
      h(
        'span',
        { class: 'sr-only', id: 'mon-keys' },
        'The arrow keys move from entry to entry; Enter opens the whole dump of a system exclusive message.',
      ),
      this.dump,
    );
    this.applyUi();
    new ResizeObserver(() => this.queueRender()).observe(this.viewport);
  }

  private applyColumns(): void {
    const b = this.ctx.ui.monitor.bytes;
    toggleClass(this.el, 'show-midi', b === 'midi' || b === 'both');
    toggleClass(this.el, 'show-raw', b === 'ump' || b === 'both');
    this.bytesSelect.value = b;
    this.repaint();
  }

  /** Re-reads the filters from the page state (after it was restored). */
  applyUi(): void {
    const f = this.ctx.ui.monitor;
    for (const [k, cb] of this.kindBoxes) cb.checked = f.kinds.includes(k);
    this.textBox.value = f.text;
    this.portSelect.value = String(f.port);
    this.timeSelect.value = f.time;
    this.showFilterState();
    this.applyColumns();
    this.refilter();
  }

  private showFilterState(): void {
    const f = this.ctx.ui.monitor;
    setAttr(this.hideClock, 'aria-pressed', String(f.hideClock));
    setAttr(this.hideSense, 'aria-pressed', String(f.hideSense));
    for (const [t, chip] of this.typeChips) setAttr(chip, 'aria-pressed', String(f.types.includes(t as never)));
    this.channelButtons.forEach((b, c) => setAttr(b, 'aria-pressed', String(((f.channels >> c) & 1) === 1)));
    const on = this.channelButtons.filter((_, c) => (f.channels >> c) & 1).length;
    setText(this.channelsButton, on === 16 ? 'Channels' : `Channels (${on} of 16)`);
    this.entryFilter = {
      typeMask: typeMask(f.types),
      channels: f.channels,
      hideClock: f.hideClock,
      hideSense: f.hideSense,
    };
  }

  private changed(): void {
    this.ctx.saveUi();
    this.showFilterState();
    this.refilter();
  }

  private setPaused(p: boolean): void {
    this.pausedAt = p ? this.store.next : -1;
    setAttr(this.pauseButton, 'aria-pressed', String(p));
    if (!p) this.follow = true;
    this.updatePause();
    this.render();
  }

  private updatePause(): void {
    const waiting = this.waiting();
    setText(this.pauseButton, this.pausedAt < 0 ? 'Pause' : waiting ? `Resume (${fmtInt(waiting)} new)` : 'Resume');
  }

  private keys(e: KeyboardEvent): void {
    const n = this.count();
    if (e.key === 'Enter' || e.key === ' ') {
      if (this.cursor >= 0) {
        e.preventDefault();
        this.openDump(this.cursor);
      }
      return;
    }
    const page = Math.max(1, Math.floor(this.viewport.clientHeight / ROW_PX) - 1);
    const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (e.key === 'Escape' && this.cursor >= 0) this.cursor = -1;
    else if (e.key === 'Home') this.cursor = 0;
    else if (e.key === 'End') this.cursor = n - 1;
    else if (step[e.key]) {
      // The first press lands on a row in sight: the newest while following, else the top one.
      const top = Math.ceil(this.viewport.scrollTop / ROW_PX);
      this.cursor = this.cursor >= 0 ? this.cursor + step[e.key] : this.follow ? n - 1 : top;
    } else return;
    e.preventDefault();
    if (!n) return;
    if (this.cursor >= 0) this.cursor = Math.max(0, Math.min(n - 1, this.cursor));
    this.follow = this.cursor === n - 1 || this.cursor < 0;
    if (this.cursor >= 0) {
      const y = this.cursor * ROW_PX;
      if (y < this.viewport.scrollTop) this.viewport.scrollTop = y;
      else if (y + ROW_PX > this.viewport.scrollTop + this.viewport.clientHeight)
        this.viewport.scrollTop = y + ROW_PX - this.viewport.clientHeight;
    }
    this.render();
  }

  private sources: {
    ports: ReadonlyArray<{ id: number; name: string }>;
    devices: ReadonlyArray<{ id: number; name: string }>;
  } = { ports: [], devices: [] };

  /** Names of ports and devices, for the Port column and the port filter. */
  setSources(
    ports: ReadonlyArray<{ id: number; name: string }>,
    devices: ReadonlyArray<{ id: number; name: string }>,
  ): void {
    this.sources = { ports, devices };
    this.names.clear();
    for (const p of ports) this.names.set(p.id, p.name);
    for (const d of devices) this.names.set(d.id, d.name);
    this.updateSourceList();
  }

  /** Shows the view, with the list of ports and devices as the last tick had them. */
  show(): void {
    this.visible = true;
    this.updateSourceList();
    this.render();
  }

  private updateSourceList(): void {
    if (!this.visible) return;
    const { ports, devices } = this.sources;
    let key = '';
    for (const [id, name] of this.names) key += id + '\u0000' + name + '\u0001';
    if (key === this.sourcesKey) return;
    this.sourcesKey = key;
    this.epoch++;
    const want = this.ctx.ui.monitor.port;
    const options = [h('option', { value: '0' }, 'All ports and devices')];
    for (const p of ports) options.push(h('option', { value: String(p.id) }, p.name));
    for (const d of devices) options.push(h('option', { value: String(d.id) }, d.name + ' (device)'));
    if (want && !this.names.has(want)) options.push(h('option', { value: String(want) }, 'Port ' + want));
    this.portSelect.replaceChildren(...options);
    this.portSelect.value = String(want);
  }

  private text(seq: number, row: Row): string {
    let t = this.textCache.get(seq);
    if (t === undefined) {
      t = describe(row.words);
      if (this.textCache.size >= MONITOR_KEEP) this.textCache.clear();
      this.textCache.set(seq, t);
    }
    return t;
  }

  private passes(seq: number): boolean {
    const f = this.ctx.ui.monitor;
    const store = this.store;
    if (f.port && store.idOf(seq) !== f.port) return false;
    if (f.kinds.length !== ALL_KINDS.length && !f.kinds.includes(store.kindOf(seq))) return false;
    if (!passesEntryFilter(this.entryFilter, store.word0Of(seq))) return false;
    if (f.text) {
      const row = store.row(seq)!;
      const needle = f.text.toLowerCase();
      const name = (this.names.get(row.id) ?? '').toLowerCase();
      if (
        !this.text(seq, row).toLowerCase().includes(needle) &&
        !name.includes(needle) &&
        !rawWords(row.words).toLowerCase().includes(needle) &&
        !hexBytes(midiBytes(row.words)).toLowerCase().includes(needle)
      )
        return false;
    }
    return true;
  }

  private filtering(): boolean {
    const f = this.ctx.ui.monitor;
    const e = this.entryFilter;
    return (
      !!f.port ||
      !!f.text ||
      f.kinds.length !== ALL_KINDS.length ||
      e.typeMask !== ALL_TYPES_MASK ||
      e.channels !== 0xffff ||
      e.hideClock ||
      e.hideSense
    );
  }

  private refilter(): void {
    if (this.filtering()) {
      this.shown = [];
      this.shownStart = 0;
      for (let s = this.store.first; s < this.store.next; s++) if (this.passes(s)) this.shown.push(s);
    } else {
      this.shown = null;
    }
    this.follow = true;
    this.cursor = -1;
    this.epoch++;
    this.updatePause();
    this.queueRender();
  }

  private repaint(): void {
    this.epoch++;
    this.queueRender();
  }

  /** Takes one tick's entries; during a pause too, so nothing is lost when it ends. */
  take(log: unknown[], lost: number): void {
    this.store.lost += lost;
    if (log.length) {
      const last = log[log.length - 1];
      if (Array.isArray(last) && typeof last[0] === 'number') {
        const seen = Date.now() * 1000 - last[0];
        // A smaller difference is a truer one; a jump of seconds is the clock being set.
        if (!(seen >= this.wallOffset) || seen < this.wallOffset - 2e6 || seen > this.wallOffset + 2e6)
          this.wallOffset = seen;
      }
    }
    const shown = this.shown;
    this.store.take(
      log,
      shown
        ? (seq) => {
            if (this.passes(seq)) shown.push(seq);
          }
        : () => {},
    );
    if (shown) {
      // Drop sequence numbers of rows that fell out; compact now and then.
      while (this.shownStart < shown.length && shown[this.shownStart] < this.store.first) this.shownStart++;
      if (this.shownStart > 4096) {
        shown.splice(0, this.shownStart);
        this.shownStart = 0;
      }
    }
    if (this.pausedAt >= 0) {
      this.updatePause();
      if (this.visible) this.updateCounts();
      return;
    }
    if (!this.visible) return;
    // In a burst the list scrolls by hundreds of rows a tick, faster than
    // anyone reads: then it is drawn every other tick, and every entry is
    // still kept.
    const burst = this.follow && log.length > BURST_ENTRIES;
    clearTimeout(this.catchUp);
    if (burst && !this.skippedLast) {
      this.skippedLast = true;
      // Should no tick follow, the view still shows the last one.
      this.catchUp = window.setTimeout(() => this.render(), 100);
      return;
    }
    this.skippedLast = false;
    this.render();
  }

  /** Rows shown: while paused, only those that came before the pause. */
  private count(): number {
    const limit = this.pausedAt;
    if (this.shown) {
      const end = limit < 0 ? this.shown.length : lowerBound(this.shown, this.shownStart, limit);
      return end - this.shownStart;
    }
    return limit < 0 ? this.store.size : Math.max(0, Math.min(limit, this.store.next) - this.store.first);
  }

  /** Entries kept during the pause that the filters let through. */
  private waiting(): number {
    if (this.pausedAt < 0) return 0;
    const all = this.shown ? this.shown.length - this.shownStart : this.store.size;
    return all - this.count();
  }

  private seqAt(i: number): number {
    return this.shown ? this.shown[this.shownStart + i] : this.store.first + i;
  }

  private queueRender(): void {
    if (this.renderQueued || !this.visible) return;
    this.renderQueued = true;
    requestAnimationFrame(() => {
      this.renderQueued = false;
      this.render();
    });
  }

  private updateCounts(): void {
    const s = this.store;
    let t = `${s.size.toLocaleString('en-US')} entries`;
    if (this.shown) t = `${(this.shown.length - this.shownStart).toLocaleString('en-US')} of ` + t;
    t += ` · ${s.lost.toLocaleString('en-US')} lost`;
    if (s.dropped) t += ` · ${s.dropped.toLocaleString('en-US')} older ones let go`;
    if (this.pausedAt >= 0) t += ` · paused, ${this.waiting().toLocaleString('en-US')} new`;
    setText(this.counts, t);
  }

  /** The time column of the i-th row shown, in the chosen form. */
  private timeText(i: number, t: number): string {
    const mode = this.ctx.ui.monitor.time;
    if (mode === 'clock') return Number.isNaN(this.wallOffset) ? fmtTime(t) : fmtClock((t + this.wallOffset) / 1000);
    if (mode === 'delta') return i > 0 ? fmtDelta(Math.max(0, t - this.store.timeOf(this.seqAt(i - 1)))) : '—';
    return fmtTime(t);
  }

  render(): void {
    this.updateCounts();
    const n = this.count();
    setAttr(this.table, 'aria-rowcount', String(n + 1));
    const height = n * ROW_PX;
    const px = height + 'px';
    if (this.spacer.style.height !== px) this.spacer.style.height = px;
    const vh = this.viewport.clientHeight;
    if (this.follow) {
      const top = Math.max(0, height - vh);
      if (this.viewport.scrollTop !== top) this.viewport.scrollTop = top;
    }
    setHidden(this.jump, this.follow || n === 0);
    const top = this.follow ? Math.max(0, height - vh) : this.viewport.scrollTop;
    const first = Math.max(0, Math.floor(top / ROW_PX));
    const want = Math.max(0, Math.min(n - first, Math.ceil(vh / ROW_PX) + 1));
    while (this.pool.length < want) this.pool.push(this.makeCells(this.pool.length));
    // The rows stay in order inside one block that moves; only their text changes.
    const y = first * ROW_PX + 'px';
    if (this.body.style.top !== y) this.body.style.top = y;
    const bytes = this.ctx.ui.monitor.bytes;
    const midi = bytes === 'midi' || bytes === 'both';
    const raw = bytes === 'ump' || bytes === 'both';
    let current = '';
    for (let i = 0; i < this.pool.length; i++) {
      const cells = this.pool[i];
      if (i >= want) {
        if (cells.el.parentNode) cells.el.remove();
        continue;
      }
      if (!cells.el.parentNode) this.body.append(cells.el);
      const index = first + i;
      const seq = this.seqAt(index);
      toggleClass(cells.el, 'current', index === this.cursor);
      if (index === this.cursor) current = cells.el.id;
      const key = seq + ':' + index + ':' + this.epoch;
      if (cells.key === key) continue;
      cells.key = key;
      const row = this.store.row(seq)!;
      cells.el.dataset.index = String(index);
      setAttr(cells.el, 'aria-rowindex', String(index + 2));
      toggleClass(cells.el, 'odd', (index & 1) === 1);
      setText(cells.time, this.timeText(index, row.t));
      setText(cells.source, this.names.get(row.id) ?? String(row.id));
      const kind = kindName(row.kind);
      setText(cells.kind, kind);
      setAttr(cells.el, 'data-kind', kind);
      setAttr(cells.el, 'data-type', typeOf(row.words[0]) ?? 'other');
      setText(cells.text, this.text(seq, row));
      if (midi) setText(cells.midi, hexBytes(midiBytes(row.words), ROW_BYTES));
      if (raw) setText(cells.raw, rawWords(row.words));
    }
    if (current) setAttr(this.viewport, 'aria-activedescendant', current);
    else this.viewport.removeAttribute('aria-activedescendant');
  }

  private makeCells(n: number): Cells {
    const time = h('span', { role: 'cell', class: 'time' });
    const source = h('span', { role: 'cell', class: 'source' });
    const kind = h('span', { role: 'cell', class: 'kind' });
    const text = h('span', { role: 'cell', class: 'text' });
    const midi = h('span', { role: 'cell', class: 'midi' });
    const raw = h('span', { role: 'cell', class: 'raw' });
    const el = h('div', { class: 'mon-row', role: 'row', id: 'mon-row-' + n }, time, source, kind, text, midi, raw);
    return { el, time, source, kind, text, midi, raw, key: '' };
  }

  /** A system exclusive row opens to its whole dump; other rows have nothing more to show. */
  private openDump(index: number): void {
    const row = this.store.row(this.seqAt(index));
    if (!row || row.words[0] >>> 28 !== 3) return;
    const bytes = midiBytes(row.words);
    const source = this.names.get(row.id) ?? String(row.id);
    const complete = bytes[bytes.length - 1] === 0xf7;
    const save = h('button', { type: 'button', class: 'tool' }, 'Save as .syx');
    save.addEventListener('click', () => {
      const safe = source.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim() || 'Korvel';
      download(`${safe} sysex.syx`, new Uint8Array(bytes), 'application/octet-stream');
    });
    const close = h('button', { type: 'button', class: 'tool' }, 'Close');
    close.addEventListener('click', () => this.dump.close());
    this.dump.replaceChildren(
      h('h2', { id: 'dump-title' }, `System exclusive, ${fmtInt(bytes.length)} bytes`),
      h(
        'p',
        { class: 'dim' },
        `${kindName(row.kind)} · ${source} · ${this.timeText(index, row.t)}`,
        complete ? '' : ' · cut: its end never came',
      ),
      h('pre', { class: 'hex', tabindex: 0, 'aria-label': 'The bytes in hexadecimal, 16 a line' }, hexDump(bytes)),
      h('div', { class: 'row-actions' }, save, close),
    );
    this.dump.addEventListener('close', () => this.viewport.focus(), { once: true });
    this.dump.showModal();
  }

  /** The rows the filters let through, as text or CSV, through the native save dialog. */
  exportShown(format: 'txt' | 'csv'): void {
    const lines: string[] = [];
    const csv = (v: string) => (/[",\n\r]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v);
    if (format === 'csv') lines.push(`${TIME_HEADS[this.ctx.ui.monitor.time]},port,kind,message,bytes,words`);
    const n = this.count();
    for (let i = 0; i < n; i++) {
      const seq = this.seqAt(i);
      const row = this.store.row(seq);
      if (!row) continue;
      const fields = [
        this.timeText(i, row.t),
        this.names.get(row.id) ?? String(row.id),
        kindName(row.kind),
        describe(row.words),
        hexBytes(midiBytes(row.words)),
        rawWords(row.words),
      ];
      lines.push(format === 'csv' ? fields.map(csv).join(',') : fields.join('\t'));
    }
    this.ctx.send({ cmd: 'export', text: lines.join('\r\n') + '\r\n', name: 'Korvel monitor.' + format });
  }
}
