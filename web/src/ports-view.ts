// The port list: one row per port in table order, updated in place on every
// tick. Only values that changed touch the document, so a tick with many
// ports costs little layout.

import {
  fmtBytes,
  fmtCount,
  fmtInt,
  fmtMicros,
  fmtRate,
  h,
  setAttr,
  setSwitch,
  setText,
  switchButton,
  toggleClass,
} from './dom';
import type { Context } from './context';
import { filterBadges } from './message-types';
import { menu } from './menu';
import { Panic, type PanicProgress } from './panic';
import { portPanelSections } from './port-panel';
import { DEFAULTS, type Port } from './protocol';
import { drawChart, drawSparkline, onPlotsResized } from './plots';
import type { Toast } from './toasts';
import { noteName } from './ump';

const REMOVE_DELAY_MS = 10000;
const TEST_NOTE = 60;
const TEST_NOTE_MS = 300;
/** A channel lights while its last message is younger than this. */
const FADE_MS = 1000;
/** Port names are cut at this many UTF-16 units; the boxes say so as the count nears it. */
export const NAME_UNITS = 31;
const NAME_COUNT_FROM = 24;
/** At this width of the list the counters have room for every digit up to ten million. */
const WIDE_PX = 1500;
const FADE_STEPS = 8;
const NUMBERS_EVERY = 3;
const CH_COLOURS = Array.from({ length: FADE_STEPS + 1 }, (_, level) =>
  level ? `rgba(95, 211, 179, ${(0.25 + (0.75 * level) / FADE_STEPS).toFixed(3)})` : '',
);

interface Row {
  port: Port;
  el: HTMLElement;
  handle: HTMLButtonElement;
  dot: HTMLElement;
  name: HTMLButtonElement;
  nameCell: HTMLElement;
  nameError: HTMLElement;
  /** The filter badges and the copies in and out, under the name. */
  info: HTMLElement;
  infoKey: string;
  renameBox: HTMLInputElement | null;
  /** The name when a rename was sent; the box closes once the name differs. */
  renameFrom: string | null;
  finishRename: (() => void) | null;
  sw: HTMLButtonElement;
  bar: HTMLElement;
  peakMark: HTMLElement;
  rate: HTMLElement;
  peak: HTMLElement;
  spark: HTMLCanvasElement;
  counts: HTMLElement;
  counts1: HTMLElement;
  counts2: HTMLElement;
  lat: HTMLElement;
  bpm: HTMLElement;
  ch: HTMLElement[];
  chLevel: number[];
  state: HTMLElement;
  stateKey: string;
  edit: HTMLButtonElement;
  editor: HTMLElement;
  editorKey: string;
  /** A remove waits for its undo toast to go. */
  removing: boolean;
  /**
   * The filters last sent, until a tick shows them (or FILTERS_PENDING_MS
   * passed): a second change before that builds on them, not on the older
   * filters the last tick carried.
   */
  sentFilters: { f: Port['f']; at: number } | null;
  /** On screen (or near it): only such rows are brought up to date every tick. */
  visible: boolean;
  /** Whether the observer has said yet if the row is on screen. */
  placed: boolean;
  /** The current flood has been seen on screen or told in a toast. */
  floodTold: boolean;
  floodToast: Toast | null;
}

/** How long sent filters stand in for the ticks' before they are given up. */
const FILTERS_PENDING_MS = 2000;

function sameFilters(a: Port['f'], b: Port['f']): boolean {
  return a.clock === b.clock && a.sense === b.sense && a.sysex === b.sysex && a.channels === b.channels;
}

/** The filters to show and to build on: the ones sent, while they wait for a tick. */
function shownFilters(row: Row): Port['f'] {
  const sent = row.sentFilters;
  if (sent && !sameFilters(sent.f, row.port.f) && Date.now() - sent.at < FILTERS_PENDING_MS) return sent.f;
  row.sentFilters = null;
  return row.port.f;
}

function fraction(rate: number, max: number): number {
  // Logarithmic, so that a few notes a second already show and a flood still fits.
  if (rate <= 0) return 0;
  return Math.min(1, Math.log10(1 + rate) / Math.log10(1 + Math.max(max, 1)));
}

/** A counter's meaning, for the tooltips of the cells and their heads. */
const HINTS = {
  rate: 'Messages a second now, and the highest rate since the counters were reset (peak).',
  spark: 'Messages a second over the last minute.',
  counters:
    'Messages written into this port, the notes among them and their bytes; messages its filters removed (blocked) and those dropped while it was flooded. Copies from other ports are counted at their source.',
  latency: 'Delivery latency: average / highest since the counters were reset.',
  tempo: 'Tempo from MIDI clock.',
  channels: 'Channels seen in the last second, 1 to 16 from the left.',
};

export class PortsView {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private empty: HTMLElement;
  private addBox: HTMLInputElement;
  private addCount: HTMLElement;
  private addError: HTMLElement;
  private addWanted = '';
  private idsBeforeAdd = new Set<number>();
  private chartPanel: HTMLElement;
  private chartTitle: HTMLElement;
  private chartAxes: HTMLCanvasElement;
  private chartLines: HTMLCanvasElement;
  private chartToggle: HTMLButtonElement;
  private live: HTMLElement;
  private rows = new Map<number, Row>();
  private order: Row[] = [];
  private maxRate: number = DEFAULTS.guard.maxRate;
  private frame = 0;
  private dragId = 0;
  private byElement = new WeakMap<Element, Row>();
  private seen: IntersectionObserver;
  /** Counters in full up to this; larger ones short (12.3 k). */
  private fullBelow = 10000;
  private routesKey = '';
  private incoming = new Map<number, number[]>();
  private panic: Panic;
  private panicToast: Toast | null = null;
  private panicNames = '';

  constructor(private ctx: Context) {
    // A remove still waiting out its undo time goes now when the page goes:
    // nothing else would send it.
    window.addEventListener('pagehide', () => {
      for (const [id, row] of this.rows) {
        if (!row.removing) continue;
        row.removing = false;
        this.ctx.send({ cmd: 'remove', id });
      }
    });
    this.addCount = h('span', { class: 'name-count', id: 'add-count', hidden: true });
    this.addBox = h('input', {
      type: 'text',
      class: 'add-box',
      placeholder: 'New port name, then Enter',
      'aria-label': 'New port name',
      maxlength: NAME_UNITS,
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-describedby': 'add-count',
    });
    this.addError = h('span', { class: 'field-error', role: 'alert' });
    this.panic = new Panic(
      (c) => ctx.send(c),
      (id) => !!this.rows.get(id)?.port.live,
      (p) => this.panicProgress(p),
    );
    this.addBox.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      const name = this.addBox.value;
      this.addWanted = name.trim();
      this.idsBeforeAdd = new Set(this.rows.keys());
      setText(this.addError, '');
      ctx.expectError({ show: (t) => setText(this.addError, t) });
      ctx.send({ cmd: 'add', name });
    });
    this.addBox.addEventListener('input', () => {
      setText(this.addError, '');
      showNameCount(this.addCount, this.addBox.value);
    });

    const columnsMenu = this.columnsMenu();
    const panicAll = h(
      'button',
      {
        type: 'button',
        class: 'tool',
        title: 'Note-off for every note, all notes off and all sound off on every channel of every open port',
      },
      'Panic',
    );
    panicAll.addEventListener('click', () =>
      this.startPanic(this.order.filter((r) => r.port.live).map((r) => r.port.id)),
    );
    this.chartToggle = h('button', { type: 'button', class: 'tool', 'aria-pressed': String(ctx.ui.chart) }, 'Chart');
    this.chartToggle.addEventListener('click', () => {
      ctx.ui.chart = !ctx.ui.chart;
      ctx.saveUi();
      this.applyUi();
    });

    this.list = h('div', { class: 'port-list', role: 'rowgroup' });
    const scroller = h('div', { class: 'port-scroll' });
    // Whether the counters have room for every digit, from the list's width:
    // read by an observer, never while a tick writes to the document.
    new ResizeObserver((entries) => {
      const wide = entries[entries.length - 1].contentRect.width >= WIDE_PX;
      const fullBelow = wide ? 10_000_000 : 10_000;
      if (fullBelow === this.fullBelow) return;
      this.fullBelow = fullBelow;
      for (let i = 0; i < this.order.length; i++) if (this.order[i].visible) this.updateRow(this.order[i], i, true);
    }).observe(scroller);
    // Rows scrolled out of sight skip the per-tick work, and catch up the
    // moment they come back into view.
    this.seen = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const row = this.byElement.get(e.target);
          if (!row) continue;
          const was = row.visible;
          row.visible = e.isIntersecting;
          row.placed = true;
          if (row.visible && !was) this.updateRow(row, this.order.indexOf(row), true);
        }
      },
      { root: scroller, rootMargin: '120px 0px' },
    );
    const heads: [string, string | null][] = [
      ['Move', null],
      ['Status', null],
      ['Port', null],
      ['On', null],
      ['Rate', HINTS.rate],
      ['Last minute', HINTS.spark],
      ['Counters', HINTS.counters],
      ['Latency', HINTS.latency],
      ['Tempo', HINTS.tempo],
      ['Channels', HINTS.channels],
      ['State', null],
      ['Settings', null],
    ];
    const head = h(
      'div',
      { class: 'port-row port-head', role: 'row' },
      ...heads.map(([t, hint], i) =>
        h(
          'span',
          { role: 'columnheader', class: 'c' + i, title: hint },
          // The narrow columns keep their names for screen readers only.
          i < 2 || i === 11 ? h('span', { class: 'sr-only' }, t) : t,
        ),
      ),
    );
    this.empty = h(
      'p',
      { class: 'empty' },
      'No ports yet. Type a name above and press Enter; music programs will see it as a MIDI input and output.',
    );
    this.live = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });

    this.chartTitle = h('h2', { class: 'chart-title' }, 'Rate and latency');
    this.chartAxes = h('canvas', { class: 'chart', 'aria-hidden': 'true' });
    this.chartLines = h('canvas', {
      class: 'chart',
      role: 'img',
      'aria-label': 'Rate and latency of the selected port over the last minute',
    });
    this.chartPanel = h(
      'section',
      { class: 'chart-panel', 'aria-label': 'Chart of the selected port' },
      h(
        'div',
        { class: 'chart-head' },
        this.chartTitle,
        h('span', { class: 'legend rate' }, 'messages/s'),
        h('span', { class: 'legend lat' }, 'latency'),
      ),
      h('div', { class: 'chart-box' }, this.chartAxes, this.chartLines),
    );

    this.el = h(
      'section',
      { class: 'view ports-view', id: 'view-ports', role: 'tabpanel', 'aria-labelledby': 'tab-ports' },
      h(
        'div',
        { class: 'toolbar' },
        h('label', { class: 'add' }, this.addBox),
        this.addCount,
        this.addError,
        h('span', { class: 'spacer' }),
        panicAll,
        columnsMenu,
        this.chartToggle,
      ),
      scroller,
      this.chartPanel,
      this.live,
    );
    onPlotsResized(() => this.redrawPlots());
    scroller.append(
      h(
        'div',
        { class: 'port-table', role: 'table', 'aria-label': 'Ports' },
        h('div', { role: 'rowgroup', class: 'port-head-group' }, head),
        this.list,
      ),
      this.empty,
    );
    this.applyUi();
  }

  private columnsMenu(): HTMLElement {
    const labels: [keyof Context['ui']['columns'], string][] = [
      ['spark', 'Last minute'],
      ['counters', 'Counters'],
      ['latency', 'Latency'],
      ['tempo', 'Tempo'],
      ['channels', 'Channels'],
    ];
    const m = menu('Columns', 'Columns shown');
    for (const [key, label] of labels) {
      const cb = h('input', { type: 'checkbox', 'data-col': key });
      cb.checked = this.ctx.ui.columns[key];
      cb.addEventListener('change', () => {
        this.ctx.ui.columns[key] = cb.checked;
        this.ctx.saveUi();
        this.applyUi();
      });
      m.box.append(h('label', { class: 'check' }, cb, ' ' + label));
    }
    return m.el;
  }

  /** Applies column choices, the chart switch and the selection from the page state. */
  applyUi(): void {
    const ui = this.ctx.ui;
    for (const [k, v] of Object.entries(ui.columns)) toggleClass(this.el, 'hide-' + k, !v);
    for (const cb of this.el.querySelectorAll<HTMLInputElement>('input[data-col]'))
      cb.checked = ui.columns[cb.dataset.col as keyof typeof ui.columns];
    setAttr(this.chartToggle, 'aria-pressed', String(ui.chart));
    this.chartPanel.hidden = !ui.chart;
    for (const r of this.order) toggleClass(r.el, 'selected', r.port.id === ui.selected);
  }

  private makeRow(p: Port): Row {
    const ctx = this.ctx;
    const id = p.id;
    const handle = h(
      'button',
      {
        type: 'button',
        class: 'handle',
        'aria-label': 'Move',
        title: 'Drag, or use the up and down arrow keys, to move',
      },
      '⋮⋮',
    );
    const dot = h('span', { class: 'dot', role: 'img' });
    const name = h('button', { type: 'button', class: 'name' });
    const nameError = h('span', { class: 'field-error', role: 'alert' });
    // A line of its own under the row, as wide as the row: errors, filters and copies.
    const info = h('span', { role: 'cell', class: 'port-info' });
    const nameCell = h('span', { role: 'cell', class: 'c2 name-cell' }, name, nameError);
    const sw = switchButton('On', (on) => ctx.send({ cmd: 'enable', id, on }));
    const bar = h('span', { class: 'bar' });
    const peakMark = h('span', { class: 'peak-mark' });
    const rate = h('span', { class: 'rate-value' });
    const peak = h('span', { class: 'peak-value' });
    const spark = h('canvas', { class: 'spark', 'aria-hidden': 'true' });
    const counts1 = h('span', {});
    const counts2 = h('span', { class: 'dim' });
    const counts = h('span', { role: 'cell', class: 'c6 counts' }, counts1, counts2);
    const lat = h('span', {});
    const bpm = h('span', {});
    const chBox = h('span', { class: 'ch-strip', role: 'img', title: HINTS.channels });
    const ch: HTMLElement[] = [];
    for (let i = 0; i < 16; i++) {
      const c = h('span', { class: 'ch-cell' });
      ch.push(c);
      chBox.append(c);
    }
    const state = h('span', { role: 'cell', class: 'c10 state' });
    const edit = h(
      'button',
      {
        type: 'button',
        class: 'tool small edit',
        'aria-expanded': 'false',
        'aria-label': 'Settings of ' + p.name,
        title: 'Filters, copies and actions',
      },
      '⚙',
    );
    const editor = h('div', { class: 'editor', role: 'cell', hidden: true });
    const el = h(
      'div',
      { class: 'port-row', role: 'row', 'data-id': id },
      h('span', { role: 'cell', class: 'c0' }, handle),
      h('span', { role: 'cell', class: 'c1' }, dot),
      nameCell,
      h('span', { role: 'cell', class: 'c3' }, sw),
      h(
        'span',
        { role: 'cell', class: 'c4 meter-cell', title: HINTS.rate },
        h('span', { class: 'meter', 'aria-hidden': 'true' }, bar, peakMark),
        rate,
        peak,
      ),
      h('span', { role: 'cell', class: 'c5', title: HINTS.spark }, spark),
      counts,
      h('span', { role: 'cell', class: 'c7', title: HINTS.latency }, lat),
      h('span', { role: 'cell', class: 'c8', title: HINTS.tempo }, bpm),
      h('span', { role: 'cell', class: 'c9' }, chBox),
      state,
      h('span', { role: 'cell', class: 'c11' }, edit),
      info,
      editor,
    );
    const row: Row = {
      port: p,
      el,
      handle,
      dot,
      name,
      nameCell,
      nameError,
      info,
      infoKey: '',
      renameBox: null,
      renameFrom: null,
      finishRename: null,
      sentFilters: null,
      sw,
      bar,
      peakMark,
      rate,
      peak,
      spark,
      counts,
      counts1,
      counts2,
      lat,
      bpm,
      ch,
      chLevel: new Array(16).fill(-1),
      state,
      stateKey: '',
      edit,
      editor,
      editorKey: '',
      removing: false,
      visible: true,
      placed: false,
      floodTold: false,
      floodToast: null,
    };
    this.byElement.set(el, row);
    this.seen.observe(el);

    name.addEventListener('click', () => this.startRename(row));
    name.addEventListener('keydown', (e) => {
      if (e.key === 'F2') this.startRename(row);
    });
    el.addEventListener('click', (e) => {
      if ((e.target as Element).closest('button, input, label, .editor')) return;
      ctx.select(id);
    });
    edit.addEventListener('click', () => this.setPanel(row, editor.hidden === true));
    editor.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      this.setPanel(row, false);
      edit.focus();
    });
    el.addEventListener('keydown', (e) => {
      if (e.target instanceof HTMLInputElement) return;
      const up = e.key === 'ArrowUp',
        down = e.key === 'ArrowDown';
      if (!up && !down) return;
      if (e.target !== handle && !e.altKey) return;
      e.preventDefault();
      this.move(row, this.order.indexOf(row) + (up ? -1 : 1), true);
    });
    // Drag and drop by the handle only, so text in the row stays selectable.
    handle.addEventListener('pointerdown', () => (el.draggable = true));
    el.addEventListener('dragstart', (e) => {
      this.dragId = id;
      el.classList.add('dragging');
      e.dataTransfer?.setData('text/plain', String(id));
      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
    });
    el.addEventListener('dragend', () => {
      el.draggable = false;
      el.classList.remove('dragging');
      this.clearDropMarks();
      this.dragId = 0;
    });
    el.addEventListener('dragover', (e) => {
      if (!this.dragId || this.dragId === id) return;
      e.preventDefault();
      const after = this.dropAfter(el, e.clientY);
      toggleClass(el, 'drop-before', !after);
      toggleClass(el, 'drop-after', after);
    });
    el.addEventListener('dragleave', () => {
      el.classList.remove('drop-before', 'drop-after');
    });
    el.addEventListener('drop', (e) => {
      const dragged = this.rows.get(this.dragId);
      this.clearDropMarks();
      if (!dragged || dragged === row) return;
      e.preventDefault();
      const without = this.order.filter((r) => r !== dragged);
      const index = without.indexOf(row) + (this.dropAfter(el, e.clientY) ? 1 : 0);
      this.move(dragged, index, false);
    });
    return row;
  }

  private setPanel(row: Row, open: boolean): void {
    row.editor.hidden = !open;
    setAttr(row.edit, 'aria-expanded', String(open));
    row.editorKey = '';
    if (open) {
      this.fillEditor(row);
      this.ctx.select(row.port.id);
    }
  }

  private dropAfter(el: HTMLElement, y: number): boolean {
    const r = el.getBoundingClientRect();
    return y > r.top + Math.min(r.height, 48) / 2;
  }

  private clearDropMarks(): void {
    for (const r of this.order) r.el.classList.remove('drop-before', 'drop-after');
  }

  private move(row: Row, index: number, keyboard: boolean): void {
    const count = this.order.length;
    if (index < 0 || index >= count || index === this.order.indexOf(row)) return;
    this.ctx.send({ cmd: 'move', id: row.port.id, index });
    if (keyboard) setText(this.live, `${row.port.name} moves to position ${index + 1} of ${count}.`);
  }

  private startRename(row: Row): void {
    if (row.renameBox) return;
    const countId = 'rename-count-' + row.port.id;
    const count = h('span', { class: 'name-count', id: countId, hidden: true });
    const box = h('input', {
      type: 'text',
      class: 'rename-box',
      'aria-label': 'New name for ' + row.port.name,
      maxlength: NAME_UNITS,
      spellcheck: 'false',
      'aria-describedby': countId,
    });
    box.value = row.port.name;
    row.renameBox = box;
    row.name.hidden = true;
    row.nameCell.insertBefore(box, row.nameError);
    row.nameCell.insertBefore(count, row.nameError);
    showNameCount(count, box.value);
    box.focus();
    box.select();
    const finish = () => {
      if (!row.renameBox) return;
      row.renameBox = null;
      row.finishRename = null;
      row.renameFrom = null;
      box.remove();
      count.remove();
      row.name.hidden = false;
      setText(row.nameError, '');
      row.name.focus();
    };
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        if (box.value === row.port.name) return finish();
        row.renameFrom = row.port.name;
        setText(row.nameError, '');
        this.ctx.expectError({ show: (t) => setText(row.nameError, t || "Couldn't rename the port.") });
        this.ctx.send({ cmd: 'rename', id: row.port.id, name: box.value });
      }
    });
    box.addEventListener('input', () => {
      setText(row.nameError, '');
      showNameCount(count, box.value);
    });
    box.addEventListener('blur', () => {
      // Leaving the box without Enter keeps the old name, unless an error is shown.
      if (!row.nameError.textContent) setTimeout(finish, 0);
    });
    row.finishRename = finish;
  }

  private fillEditor(row: Row): void {
    const p = row.port;
    const shown = shownFilters(row);
    let key = JSON.stringify([shown, p.joins, p.live, this.order.map((r) => [r.port.id, r.port.name])]);
    for (const section of portPanelSections) key += '\u0000' + (section.key?.(p) ?? '');
    for (const section of portPanelSections) section.update?.(p, this.ctx);
    if (key === row.editorKey) return;
    row.editorKey = key;
    const ctx = this.ctx;
    const id = p.id;
    const sendFilters = (change: Partial<Port['f']>) => {
      const f = { ...shownFilters(row), ...change };
      row.sentFilters = { f, at: Date.now() };
      ctx.send({ cmd: 'filters', id, ...f });
      this.fillEditor(row);
      this.updateInfo(row, true);
    };
    const check = (label: string, on: boolean, change: (on: boolean) => void) => {
      const cb = h('input', { type: 'checkbox' });
      cb.checked = on;
      cb.addEventListener('change', () => change(cb.checked));
      return h('label', { class: 'check' }, cb, ' ' + label);
    };
    const channels = h('div', { class: 'channels', role: 'group', 'aria-label': 'Channels let through' });
    for (let c = 0; c < 16; c++) {
      const on = (shown.channels >> c) & 1;
      const b = h(
        'button',
        { type: 'button', class: 'chan', 'aria-pressed': on ? 'true' : 'false', 'aria-label': 'Channel ' + (c + 1) },
        String(c + 1),
      );
      b.addEventListener('click', () => sendFilters({ channels: shownFilters(row).channels ^ (1 << c) }));
      channels.append(b);
    }
    const all = h('button', { type: 'button', class: 'tool small' }, 'All');
    all.addEventListener('click', () => sendFilters({ channels: 0xffff }));
    const none = h('button', { type: 'button', class: 'tool small' }, 'None');
    none.addEventListener('click', () => sendFilters({ channels: 0 }));

    const joins = h('div', { class: 'joins', role: 'group', 'aria-label': 'Copy to ports' });
    for (const other of this.order) {
      if (other.port.id === id) continue;
      const to = other.port.id;
      joins.append(check(other.port.name, p.joins.includes(to), (on) => ctx.send({ cmd: 'join', id, to, on })));
    }
    if (!joins.childElementCount)
      joins.append(h('span', { class: 'dim' }, 'Add another port to copy this one into it.'));

    const test = h('button', { type: 'button', class: 'tool' }, `Send test note (${noteName(TEST_NOTE)})`);
    test.addEventListener('click', () => {
      ctx.send({ cmd: 'send', id, words: [(0x20900000 | (TEST_NOTE << 8) | 100) >>> 0] });
      setTimeout(() => ctx.send({ cmd: 'send', id, words: [(0x20800000 | (TEST_NOTE << 8)) >>> 0] }), TEST_NOTE_MS);
    });
    const panic = h(
      'button',
      {
        type: 'button',
        class: 'tool',
        title: 'Note-off for every note, all notes off and all sound off on all 16 channels',
      },
      'Panic',
    );
    panic.addEventListener('click', () => this.startPanic([id]));
    const reset = h('button', { type: 'button', class: 'tool' }, 'Reset counters');
    reset.addEventListener('click', () => ctx.send({ cmd: 'reset', id }));
    const rename = h('button', { type: 'button', class: 'tool' }, 'Rename');
    rename.addEventListener('click', () => this.startRename(row));
    const remove = h('button', { type: 'button', class: 'tool danger' }, 'Remove');
    remove.addEventListener('click', () => this.startRemove(row));

    // A rebuilt editor keeps the keyboard focus on the same control.
    const focusables = () => Array.from(row.editor.querySelectorAll<HTMLElement>('button, input, select'));
    const focusedAt = focusables().indexOf(document.activeElement as HTMLElement);
    row.editor.replaceChildren(
      h(
        'fieldset',
        { class: 'filters' },
        h('legend', {}, 'Filter out'),
        check('Clock and transport', shown.clock, (on) => sendFilters({ clock: on })),
        check('Active sensing', shown.sense, (on) => sendFilters({ sense: on })),
        check('System exclusive', shown.sysex, (on) => sendFilters({ sysex: on })),
      ),
      h(
        'fieldset',
        { class: 'chan-set' },
        h('legend', {}, 'Channels let through'),
        channels,
        h('span', { class: 'chan-all' }, all, none),
      ),
      h(
        'fieldset',
        { class: 'join-set' },
        h('legend', {}, 'Also copy into'),
        joins,
        h(
          'p',
          { class: 'dim note' },
          "Copies are counted at their source: what arrives through a copy passed the filters of the port it came from and shows in that port's counters and monitor, not in this one's.",
        ),
      ),
      ...portPanelSections.map((section) => section.build(p, ctx)).filter((el): el is HTMLElement => el !== null),
      h('div', { class: 'editor-actions' }, test, panic, reset, rename, remove),
    );
    if (focusedAt >= 0) focusables()[focusedAt]?.focus();
  }

  private startRemove(row: Row): void {
    if (row.removing) return;
    const id = row.port.id;
    const name = row.port.name;
    // The toast is the timer: it stays until Undo, a dismissal (remove now)
    // or the end of the undo time.
    row.removing = true;
    row.el.classList.add('removing');
    this.ctx.toast(`Removing “${name}”.`, 'info', {
      ms: REMOVE_DELAY_MS,
      action: {
        label: 'Undo',
        run: () => {
          row.removing = false;
          row.el.classList.remove('removing');
        },
      },
      gone: (how) => {
        if (how === 'action' || !row.removing || !this.rows.has(id)) return;
        row.removing = false;
        this.ctx.send({ cmd: 'remove', id });
      },
    });
  }

  private startPanic(ids: number[]): void {
    if (!ids.length) {
      this.ctx.toast('No port is open, so there is nothing to silence.', 'info');
      return;
    }
    this.panicNames = ids.length === 1 ? `“${this.rows.get(ids[0])?.port.name ?? ''}”` : `${ids.length} ports`;
    this.panic.start(ids);
  }

  private panicProgress(p: PanicProgress | null): void {
    if (!p) {
      this.panicToast?.close();
      this.panicToast = null;
      return;
    }
    if (p.finished) {
      this.panicToast?.close();
      this.panicToast = null;
      this.ctx.toast(
        `Panic sent to ${this.panicNames}: all sound off, all notes off and a note-off for every note on all 16 channels.`,
        'ok',
      );
      return;
    }
    const text = `Silencing ${p.ports === 1 ? this.panicNames : p.ports + ' ports'}… ${Math.floor((100 * p.done) / p.total)} %`;
    if (this.panicToast) this.panicToast.setText(text);
    else
      this.panicToast = this.ctx.toast(text, 'info', {
        ms: 0,
        action: { label: 'Stop', run: () => this.panic.stop() },
      });
  }

  /** Brings a port's row into sight and puts the focus on its name. */
  reveal(id: number): void {
    const row = this.rows.get(id);
    if (!row) return;
    row.el.scrollIntoView({ block: 'nearest' });
    row.name.focus({ preventScroll: true });
  }

  update(ports: Port[], maxRate: number): void {
    this.maxRate = maxRate;
    this.frame++;
    const seen = new Set<number>();
    const fresh = new Set<Row>();
    const order: Row[] = [];
    for (const p of ports) {
      if (seen.has(p.id)) continue;
      seen.add(p.id);
      let row = this.rows.get(p.id);
      if (!row) {
        row = this.makeRow(p);
        this.rows.set(p.id, row);
        fresh.add(row);
      }
      row.port = p;
      order.push(row);
    }
    for (const [id, row] of this.rows) {
      if (!seen.has(id)) {
        row.floodToast?.close();
        this.seen.unobserve(row.el);
        row.el.remove();
        this.rows.delete(id);
      }
    }
    // Put rows in table order, touching only those out of place.
    let prev: Element | null = null;
    for (const row of order) {
      const want: Element | null = prev ? prev.nextElementSibling : this.list.firstElementChild;
      if (want !== row.el) {
        const focused = row.el.contains(document.activeElement) ? (document.activeElement as HTMLElement) : null;
        this.list.insertBefore(row.el, want);
        focused?.focus();
      }
      prev = row.el;
    }
    this.order = order;
    if (this.empty.hidden !== order.length > 0) this.empty.hidden = order.length > 0;
    // The box empties only when the port it asked for has appeared (under
    // whatever name Korvel made of the text).
    if (this.addWanted && order.some((r) => !this.idsBeforeAdd.has(r.port.id))) {
      this.addWanted = '';
      this.addBox.value = '';
      showNameCount(this.addCount, '');
    }
    this.updateRoutes();
    for (const row of order) this.watchFlood(row);
    for (let i = 0; i < order.length; i++) if (order[i].visible) this.updateRow(order[i], i, fresh.has(order[i]));
    this.updateChart();
  }

  /** Who copies into whom, when any join or name changed. */
  private updateRoutes(): void {
    let key = '';
    for (const r of this.order) key += r.port.id + ':' + r.port.name + '>' + r.port.joins.join(',') + '\u0000';
    if (key === this.routesKey) return;
    this.routesKey = key;
    this.incoming.clear();
    for (const r of this.order) {
      for (const to of r.port.joins) {
        let from = this.incoming.get(to);
        if (!from) this.incoming.set(to, (from = []));
        if (!from.includes(r.port.id)) from.push(r.port.id);
      }
    }
    for (const r of this.order) r.infoKey = '';
  }

  // A flood on a row nobody sees is told once, in a toast that goes when the flood does.
  private watchFlood(row: Row): void {
    const p = row.port;
    if (!p.flood) {
      row.floodTold = false;
      row.floodToast?.close();
      row.floodToast = null;
      return;
    }
    if (row.floodTold || !row.placed) return;
    row.floodTold = true;
    if (row.visible && !this.el.hidden) return;
    const id = p.id;
    row.floodToast = this.ctx.toast(
      `“${p.name}” is flooded: it went faster than ${fmtInt(this.maxRate)} messages a second, so Korvel drops what arrives until it is quiet.`,
      'warn',
      { ms: 0, action: { label: 'Show', run: () => this.ctx.select(id, true) }, gone: () => (row.floodToast = null) },
    );
  }

  private updateInfo(row: Row, force = false): void {
    const p = row.port;
    const f = shownFilters(row);
    const from = this.incoming.get(p.id) ?? [];
    // Built by hand: this runs for every row on screen, every tick.
    const key = `${+f.clock}${+f.sense}${+f.sysex}${f.channels}>${p.joins.join(',')}<${from.join(',')}!${p.err}`;
    if (!force && key === row.infoKey) return;
    row.infoKey = key;
    const parts: (HTMLElement | string)[] = [];
    if (p.err) parts.push(h('span', { class: 'err-text' }, p.err));
    for (const b of filterBadges(f)) parts.push(h('span', { class: 'badge filter', title: b.hint }, b.text));
    const links = (ids: number[]) => {
      const out: (HTMLElement | string)[] = [];
      for (const to of ids) {
        const target = this.rows.get(to);
        if (!target) continue;
        if (out.length) out.push(', ');
        const link = h(
          'button',
          { type: 'button', class: 'link', 'aria-label': 'Go to ' + target.port.name },
          target.port.name,
        );
        link.addEventListener('click', () => this.ctx.select(to, true));
        out.push(link);
      }
      return out;
    };
    const outLinks = links(p.joins);
    if (outLinks.length) {
      parts.push(
        h(
          'span',
          { class: 'copies out', title: `Everything that passes ${p.name} is copied into these ports too.` },
          h('span', { 'aria-hidden': 'true' }, '→ '),
          h('span', { class: 'sr-only' }, 'Copies into '),
          ...outLinks,
        ),
      );
    }
    const inLinks = links(from);
    if (inLinks.length) {
      parts.push(
        h(
          'span',
          {
            class: 'copies in',
            title: `Copies arrive here from these ports. They passed their source's filters, not ${p.name}'s, and are counted at their source, not in ${p.name}'s counters or monitor.`,
          },
          h('span', { 'aria-hidden': 'true' }, '← '),
          h('span', { class: 'sr-only' }, 'Copies from '),
          ...inLinks,
          h('span', { class: 'dim' }, ' (counted at source)'),
        ),
      );
    }
    row.info.replaceChildren(...parts);
  }

  private updateRow(row: Row, index: number, force = false): void {
    const p = row.port;
    setText(row.name, p.name);
    setAttr(row.name, 'title', p.name);
    if (row.renameBox && row.renameFrom !== null && p.name !== row.renameFrom) {
      row.renameFrom = null;
      row.finishRename?.();
    }
    setAttr(row.handle, 'aria-label', `Move ${p.name} (position ${index + 1})`);
    setAttr(row.sw, 'aria-label', `${p.name} on`);
    setAttr(row.edit, 'aria-label', `Settings of ${p.name}`);
    setSwitch(row.sw, p.on);
    const status = p.flood ? 'flood' : p.err ? 'error' : p.live ? 'live' : p.on ? 'waiting' : 'off';
    setAttr(row.dot, 'data-state', status);
    setAttr(
      row.dot,
      'aria-label',
      { flood: 'Flooded', error: 'Error', live: 'Open', waiting: 'Not open', off: 'Off' }[status],
    );
    const frac = fraction(p.rate, this.maxRate);
    const width = (frac * 100).toFixed(1) + '%';
    if (row.bar.style.width !== width) row.bar.style.width = width;
    const peakLeft = (fraction(p.peak, this.maxRate) * 100).toFixed(1) + '%';
    if (row.peakMark.style.left !== peakLeft) row.peakMark.style.left = peakLeft;
    toggleClass(row.peakMark, 'none', p.peak <= 0);
    toggleClass(row.bar, 'hot', p.rate > this.maxRate * 0.5);
    // Numbers change ten times a second, a third of the rows each tick: no
    // one reads faster, and the meter and channel lights stay at full rate.
    if (force || (index + this.frame) % NUMBERS_EVERY === 0) {
      const c = (n: number) => fmtCount(n, this.fullBelow);
      setText(row.rate, fmtRate(p.rate) + '/s');
      setText(row.peak, 'peak ' + c(p.peak));
      setText(row.counts1, `${c(p.msgs)} msgs · ${c(p.notes)} notes · ${fmtBytes(p.bytes)}`);
      setText(row.counts2, `${c(p.blocked)} blocked · ${c(p.dropped)} dropped`);
      const full =
        `${fmtInt(p.msgs)} messages, ${fmtInt(p.notes)} notes, ${fmtInt(p.bytes)} bytes, ${fmtInt(p.blocked)} blocked, ${fmtInt(p.dropped)} dropped. ` +
        HINTS.counters;
      setAttr(row.counts, 'title', full);
      setText(row.lat, p.msgs ? `${fmtMicros(p.lat)} / ${fmtMicros(p.latMax)}` : '—');
      setText(row.bpm, p.bpm > 0 ? p.bpm.toFixed(1) + ' BPM' : '—');
    }
    let active = '';
    for (let c = 0; c < 16; c++) {
      const age = p.ch[c];
      const level = age >= FADE_MS ? 0 : FADE_STEPS - Math.floor((age / FADE_MS) * FADE_STEPS);
      if (level !== row.chLevel[c]) {
        row.chLevel[c] = level;
        // A colour, not opacity: opacity would give every cell its own paint effect.
        row.ch[c].style.backgroundColor = CH_COLOURS[level];
      }
      if (level) active += (active ? ', ' : '') + (c + 1);
    }
    setAttr(
      row.ch[0].parentElement!,
      'aria-label',
      active ? 'Channels seen in the last second: ' + active : 'No channel seen in the last second',
    );
    this.updateState(row);
    this.updateInfo(row);
    if (!row.editor.hidden) this.fillEditor(row);
    // Sparklines are redrawn a few rows per tick, each about four times a second.
    if ((index + this.frame) % 8 === 0 && this.ctx.ui.columns.spark)
      drawSparkline(row.spark, this.ctx.history.get(p.id));
  }

  private updateState(row: Row): void {
    const p = row.port;
    const key = p.flood ? 'flood' : p.err ? 'err:' + p.err : !p.on ? 'off' : p.live ? 'live' : 'closed';
    if (key === row.stateKey) return;
    row.stateKey = key;
    const id = p.id;
    const action = (label: string, cmd: 'reopen') => {
      const b = h('button', { type: 'button', class: 'tool small' }, label);
      b.addEventListener('click', () => this.ctx.send({ cmd, id }));
      return b;
    };
    if (p.flood) row.state.replaceChildren(h('span', { class: 'badge flood' }, 'Flooded'), action('Reopen', 'reopen'));
    else if (p.err)
      row.state.replaceChildren(
        h('span', { class: 'badge error', title: p.err }, 'Error'),
        action('Try again', 'reopen'),
      );
    else if (!p.on) row.state.replaceChildren(h('span', { class: 'dim' }, 'Off'));
    else if (p.live) row.state.replaceChildren(h('span', { class: 'ok-text' }, 'Open'));
    else row.state.replaceChildren(h('span', { class: 'dim' }, 'Not open'));
  }

  /** Draws every plot on screen now, not spread over the next ticks. */
  redrawPlots(): void {
    if (this.ctx.ui.columns.spark)
      for (const r of this.order) if (r.visible) drawSparkline(r.spark, this.ctx.history.get(r.port.id));
    this.redrawChart();
  }

  redrawChart(): void {
    this.frame = 1;
    this.updateChart();
  }

  private updateChart(): void {
    if (!this.ctx.ui.chart || this.frame % 8 !== 1) return;
    const sel = this.rows.get(this.ctx.ui.selected) ?? this.order[0];
    setText(this.chartTitle, sel ? sel.port.name : 'No port');
    drawChart(this.chartAxes, this.chartLines, sel ? this.ctx.history.get(sel.port.id) : undefined);
  }
}

/** Shows how many of the name's units are used, once the name nears the limit. */
function showNameCount(el: HTMLElement, value: string): void {
  const near = value.length >= NAME_COUNT_FROM;
  if (el.hidden === near) el.hidden = !near;
  if (near) setText(el, `${value.length}/${NAME_UNITS}`);
}
