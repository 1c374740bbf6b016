// The port list: one row per port in table order, updated in place on every
// tick. Only values that changed touch the document, so a tick with many
// ports costs little layout.

import { fmtBytes, fmtInt, fmtMicros, fmtRate, h, setAttr, setSwitch, setText, switchButton, toggleClass } from './dom';
import type { Context } from './context';
import { DEFAULTS, type Port } from './protocol';
import { drawChart, drawSparkline, onPlotsResized } from './plots';
import { noteName } from './ump';

const REMOVE_DELAY_MS = 5000;
const TEST_NOTE = 60;
const TEST_NOTE_MS = 300;
const FADE_MS = 1500;
const FADE_STEPS = 8;
const NUMBERS_EVERY = 3;
const CH_COLOURS = Array.from({ length: FADE_STEPS + 1 }, (_, level) =>
  level ? `rgba(95, 211, 179, ${(0.25 + (0.75 * level) / FADE_STEPS).toFixed(3)})` : '');

interface Row {
  port: Port;
  el: HTMLElement;
  handle: HTMLButtonElement;
  dot: HTMLElement;
  name: HTMLButtonElement;
  nameCell: HTMLElement;
  nameError: HTMLElement;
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
  removing: number;
  /**
   * The filters last sent, until a tick shows them (or FILTERS_PENDING_MS
   * passed): a second change before that builds on them, not on the older
   * filters the last tick carried.
   */
  sentFilters: { f: Port['f']; at: number } | null;
  /** On screen (or near it): only such rows are brought up to date every tick. */
  visible: boolean;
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

export class PortsView {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private empty: HTMLElement;
  private addBox: HTMLInputElement;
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

  constructor(private ctx: Context) {
    this.addBox = h('input', { type: 'text', class: 'add-box', placeholder: 'New port name, then Enter', 'aria-label': 'New port name', maxlength: 64, autocomplete: 'off', spellcheck: 'false' });
    this.addError = h('span', { class: 'field-error', role: 'alert' });
    this.addBox.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      const name = this.addBox.value;
      this.addWanted = name.trim();
      this.idsBeforeAdd = new Set(this.rows.keys());
      setText(this.addError, '');
      ctx.expectError({ show: (t) => setText(this.addError, t) });
      ctx.send({ cmd: 'add', name });
    });
    this.addBox.addEventListener('input', () => setText(this.addError, ''));

    const columnsMenu = this.columnsMenu();
    this.chartToggle = h('button', { type: 'button', class: 'tool', 'aria-pressed': String(ctx.ui.chart) }, 'Chart');
    this.chartToggle.addEventListener('click', () => {
      ctx.ui.chart = !ctx.ui.chart;
      ctx.saveUi();
      this.applyUi();
    });

    this.list = h('div', { class: 'port-list', role: 'rowgroup' });
    const scroller = h('div', { class: 'port-scroll' });
    // Rows scrolled out of sight skip the per-tick work, and catch up the
    // moment they come back into view.
    this.seen = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const row = this.byElement.get(e.target);
        if (!row) continue;
        const was = row.visible;
        row.visible = e.isIntersecting;
        if (row.visible && !was) this.updateRow(row, this.order.indexOf(row), true);
      }
    }, { root: scroller, rootMargin: '120px 0px' });
    const head = h('div', { class: 'port-row port-head', role: 'row' },
      ...['', '', 'Port', 'On', 'Rate', 'Last minute', 'Counters', 'Latency', 'Tempo', 'Channels', 'State', ''].map((t, i) =>
        h('span', { role: 'columnheader', class: 'c' + i }, t)));
    this.empty = h('p', { class: 'empty' }, 'No ports yet. Type a name above and press Enter; music programs will see it as a MIDI input and output.');
    this.live = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });

    this.chartTitle = h('h2', { class: 'chart-title' }, 'Rate and latency');
    this.chartAxes = h('canvas', { class: 'chart', 'aria-hidden': 'true' });
    this.chartLines = h('canvas', { class: 'chart', role: 'img', 'aria-label': 'Rate and latency of the selected port over the last minute' });
    this.chartPanel = h('section', { class: 'chart-panel', 'aria-label': 'Chart of the selected port' },
      h('div', { class: 'chart-head' }, this.chartTitle,
        h('span', { class: 'legend rate' }, 'messages/s'), h('span', { class: 'legend lat' }, 'latency')),
      h('div', { class: 'chart-box' }, this.chartAxes, this.chartLines));

    this.el = h('section', { class: 'view ports-view', id: 'view-ports', role: 'tabpanel', 'aria-labelledby': 'tab-ports' },
      h('div', { class: 'toolbar' },
        h('label', { class: 'add' }, this.addBox),
        this.addError,
        h('span', { class: 'spacer' }),
        columnsMenu,
        this.chartToggle),
      scroller,
      this.chartPanel,
      this.live);
    onPlotsResized(() => this.redrawPlots());
    scroller.append(h('div', { class: 'port-table', role: 'table', 'aria-label': 'Ports' }, h('div', { role: 'rowgroup', class: 'port-head-group' }, head), this.list), this.empty);
    this.applyUi();
  }

  private columnsMenu(): HTMLElement {
    const labels: [keyof Context['ui']['columns'], string][] = [
      ['spark', 'Last minute'], ['counters', 'Counters'], ['latency', 'Latency'], ['tempo', 'Tempo'], ['channels', 'Channels'],
    ];
    const menu = h('details', { class: 'menu' }, h('summary', { class: 'tool' }, 'Columns'));
    const box = h('div', { class: 'menu-box', role: 'group', 'aria-label': 'Columns shown' });
    for (const [key, label] of labels) {
      const cb = h('input', { type: 'checkbox', 'data-col': key });
      cb.checked = this.ctx.ui.columns[key];
      cb.addEventListener('change', () => {
        this.ctx.ui.columns[key] = cb.checked;
        this.ctx.saveUi();
        this.applyUi();
      });
      box.append(h('label', {}, cb, ' ' + label));
    }
    menu.append(box);
    return menu;
  }

  /** Applies column choices, the chart switch and the selection from the page state. */
  applyUi(): void {
    const ui = this.ctx.ui;
    for (const [k, v] of Object.entries(ui.columns)) toggleClass(this.el, 'hide-' + k, !v);
    for (const cb of this.el.querySelectorAll<HTMLInputElement>('input[data-col]')) cb.checked = ui.columns[cb.dataset.col as keyof typeof ui.columns];
    setAttr(this.chartToggle, 'aria-pressed', String(ui.chart));
    this.chartPanel.hidden = !ui.chart;
    for (const r of this.order) toggleClass(r.el, 'selected', r.port.id === ui.selected);
  }

  private makeRow(p: Port): Row {
    const ctx = this.ctx;
    const id = p.id;
    const handle = h('button', { type: 'button', class: 'handle', 'aria-label': 'Move', title: 'Drag, or use the up and down arrow keys, to move' }, '⋮⋮');
    const dot = h('span', { class: 'dot', role: 'img' });
    const name = h('button', { type: 'button', class: 'name', title: 'Rename' });
    const nameError = h('span', { class: 'field-error', role: 'alert' });
    const nameCell = h('span', { role: 'cell', class: 'c2 name-cell' }, name, nameError);
    const sw = switchButton('On', (on) => ctx.send({ cmd: 'enable', id, on }));
    const bar = h('span', { class: 'bar' });
    const peakMark = h('span', { class: 'peak-mark' });
    const rate = h('span', { class: 'rate-value' });
    const peak = h('span', { class: 'peak-value' });
    const spark = h('canvas', { class: 'spark', 'aria-hidden': 'true' });
    const counts1 = h('span', {});
    const counts2 = h('span', { class: 'dim' });
    const lat = h('span', {});
    const bpm = h('span', {});
    const chBox = h('span', { class: 'ch-strip', role: 'img' });
    const ch: HTMLElement[] = [];
    for (let i = 0; i < 16; i++) {
      const c = h('span', { class: 'ch-cell' });
      ch.push(c);
      chBox.append(c);
    }
    const state = h('span', { role: 'cell', class: 'c10 state' });
    const edit = h('button', { type: 'button', class: 'tool small edit', 'aria-expanded': 'false', 'aria-label': 'Edit', title: 'Filters, copies and actions' }, '⚙');
    const editor = h('div', { class: 'editor', hidden: true });
    const el = h('div', { class: 'port-row', role: 'row', 'data-id': id },
      h('span', { role: 'cell', class: 'c0' }, handle),
      h('span', { role: 'cell', class: 'c1' }, dot),
      nameCell,
      h('span', { role: 'cell', class: 'c3' }, sw),
      h('span', { role: 'cell', class: 'c4 meter-cell' },
        h('span', { class: 'meter', 'aria-hidden': 'true' }, bar, peakMark), rate, peak),
      h('span', { role: 'cell', class: 'c5' }, spark),
      h('span', { role: 'cell', class: 'c6 counts' }, counts1, counts2),
      h('span', { role: 'cell', class: 'c7' }, lat),
      h('span', { role: 'cell', class: 'c8' }, bpm),
      h('span', { role: 'cell', class: 'c9' }, chBox),
      state,
      h('span', { role: 'cell', class: 'c11' }, edit),
      editor);
    const row: Row = {
      port: p, el, handle, dot, name, nameCell, nameError, renameBox: null, renameFrom: null, finishRename: null, sentFilters: null, sw, bar, peakMark, rate, peak, spark,
      counts1, counts2, lat, bpm, ch, chLevel: new Array(16).fill(-1), state, stateKey: '', edit, editor, editorKey: '', removing: 0,
      visible: true,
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
    edit.addEventListener('click', () => {
      const open = editor.hidden;
      editor.hidden = !open;
      setAttr(edit, 'aria-expanded', String(open));
      row.editorKey = '';
      if (open) {
        this.fillEditor(row);
        ctx.select(id);
      }
    });
    el.addEventListener('keydown', (e) => {
      if (e.target instanceof HTMLInputElement) return;
      const up = e.key === 'ArrowUp', down = e.key === 'ArrowDown';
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
    const box = h('input', { type: 'text', class: 'rename-box', 'aria-label': 'New name for ' + row.port.name, maxlength: 64, spellcheck: 'false' });
    box.value = row.port.name;
    row.renameBox = box;
    row.name.hidden = true;
    row.nameCell.insertBefore(box, row.nameError);
    box.focus();
    box.select();
    const finish = () => {
      if (!row.renameBox) return;
      row.renameBox = null;
      row.finishRename = null;
      row.renameFrom = null;
      box.remove();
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
    box.addEventListener('input', () => setText(row.nameError, ''));
    box.addEventListener('blur', () => {
      // Leaving the box without Enter keeps the old name, unless an error is shown.
      if (!row.nameError.textContent) setTimeout(finish, 0);
    });
    row.finishRename = finish;
  }

  private fillEditor(row: Row): void {
    const p = row.port;
    const shown = shownFilters(row);
    const key = JSON.stringify([shown, p.joins, this.order.map((r) => [r.port.id, r.port.name])]);
    if (key === row.editorKey) return;
    row.editorKey = key;
    const ctx = this.ctx;
    const id = p.id;
    const sendFilters = (change: Partial<Port['f']>) => {
      const f = { ...shownFilters(row), ...change };
      row.sentFilters = { f, at: Date.now() };
      ctx.send({ cmd: 'filters', id, ...f });
      this.fillEditor(row);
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
      const b = h('button', { type: 'button', class: 'chan', 'aria-pressed': on ? 'true' : 'false', 'aria-label': 'Channel ' + (c + 1) }, String(c + 1));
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
    if (!joins.childElementCount) joins.append(h('span', { class: 'dim' }, 'Add another port to copy this one into it.'));

    const test = h('button', { type: 'button', class: 'tool' }, `Send test note (${noteName(TEST_NOTE)})`);
    test.addEventListener('click', () => {
      ctx.send({ cmd: 'send', id, words: [(0x20900000 | (TEST_NOTE << 8) | 100) >>> 0] });
      setTimeout(() => ctx.send({ cmd: 'send', id, words: [(0x20800000 | (TEST_NOTE << 8)) >>> 0] }), TEST_NOTE_MS);
    });
    const reset = h('button', { type: 'button', class: 'tool' }, 'Reset counters');
    reset.addEventListener('click', () => ctx.send({ cmd: 'reset', id }));
    const rename = h('button', { type: 'button', class: 'tool' }, 'Rename');
    rename.addEventListener('click', () => this.startRename(row));
    const remove = h('button', { type: 'button', class: 'tool danger' }, 'Remove…');
    remove.addEventListener('click', () => this.startRemove(row));

    // A rebuilt editor keeps the keyboard focus on the same control.
    const focusables = () => Array.from(row.editor.querySelectorAll<HTMLElement>('button, input'));
    const focusedAt = focusables().indexOf(document.activeElement as HTMLElement);
    row.editor.replaceChildren(
      h('fieldset', { class: 'filters' }, h('legend', {}, 'Filter out'),
        check('Clock and transport', shown.clock, (on) => sendFilters({ clock: on })),
        check('Active sensing', shown.sense, (on) => sendFilters({ sense: on })),
        check('System exclusive', shown.sysex, (on) => sendFilters({ sysex: on }))),
      h('fieldset', { class: 'chan-set' }, h('legend', {}, 'Channels let through'), channels, h('span', { class: 'chan-all' }, all, none)),
      h('fieldset', { class: 'join-set' }, h('legend', {}, 'Also copy into'), joins),
      h('div', { class: 'editor-actions' }, test, reset, rename, remove));
    if (focusedAt >= 0) focusables()[focusedAt]?.focus();
  }

  private startRemove(row: Row): void {
    if (row.removing) return;
    const id = row.port.id;
    const name = row.port.name;
    row.removing = window.setTimeout(() => {
      row.removing = 0;
      this.ctx.send({ cmd: 'remove', id });
    }, REMOVE_DELAY_MS);
    row.el.classList.add('removing');
    this.ctx.toast(`Removing “${name}”.`, 'info', {
      label: 'Undo',
      run: () => {
        clearTimeout(row.removing);
        row.removing = 0;
        row.el.classList.remove('removing');
      },
    });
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
        clearTimeout(row.removing);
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
    }
    for (let i = 0; i < order.length; i++) if (order[i].visible) this.updateRow(order[i], i, fresh.has(order[i]));
    this.updateChart();
  }

  private updateRow(row: Row, index: number, force = false): void {
    const p = row.port;
    setText(row.name, p.name);
    if (row.renameBox && row.renameFrom !== null && p.name !== row.renameFrom) {
      row.renameFrom = null;
      row.finishRename?.();
    }
    setAttr(row.handle, 'aria-label', `Move ${p.name} (position ${index + 1})`);
    setAttr(row.sw, 'aria-label', `${p.name} on`);
    setSwitch(row.sw, p.on);
    const status = p.flood ? 'flood' : p.err ? 'error' : p.live ? 'live' : p.on ? 'waiting' : 'off';
    setAttr(row.dot, 'data-state', status);
    setAttr(row.dot, 'aria-label', { flood: 'Flooded', error: 'Error', live: 'Open', waiting: 'Not open', off: 'Off' }[status]);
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
      setText(row.rate, fmtRate(p.rate) + '/s');
      setText(row.peak, 'peak ' + fmtInt(p.peak));
      setText(row.counts1, `${fmtInt(p.msgs)} msgs · ${fmtInt(p.notes)} notes`);
      setText(row.counts2, `${fmtBytes(p.bytes)} · ${fmtInt(p.blocked)} blocked · ${fmtInt(p.dropped)} dropped`);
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
    setAttr(row.ch[0].parentElement!, 'aria-label', active ? 'Active channels ' + active : 'No channel activity');
    this.updateState(row);
    if (!row.editor.hidden) this.fillEditor(row);
    // Sparklines are redrawn a few rows per tick, each about four times a second.
    if ((index + this.frame) % 8 === 0 && this.ctx.ui.columns.spark) drawSparkline(row.spark, this.ctx.history.get(p.id));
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
    else if (p.err) row.state.replaceChildren(h('span', { class: 'err-text', title: p.err }, p.err), action('Try again', 'reopen'));
    else if (!p.on) row.state.replaceChildren(h('span', { class: 'dim' }, 'Off'));
    else if (p.live) row.state.replaceChildren(h('span', { class: 'ok-text' }, 'Open'));
    else row.state.replaceChildren(h('span', { class: 'dim' }, 'Not open'));
  }

  /** Draws every plot on screen now, not spread over the next ticks. */
  redrawPlots(): void {
    if (this.ctx.ui.columns.spark) for (const r of this.order) if (r.visible) drawSparkline(r.spark, this.ctx.history.get(r.port.id));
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
