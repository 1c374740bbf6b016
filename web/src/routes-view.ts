// Every copy between ports at a glance: a grid with a row per port copying
// and a column per port copied into. A cell switches its copy by click or
// with Space or Enter; the arrow keys move between cells, so the whole grid
// is one stop of the Tab key however many ports there are.

import type { Context } from './context';
import { h, setAttr, setHidden, setText, toggleClass } from './dom';
import type { Port } from './protocol';

/** How long a switched cell shows the wanted state before a tick must confirm it. */
const PENDING_MS = 2000;

interface Line {
  id: number;
  name: string;
  row: HTMLElement;
  head: HTMLElement;
  cells: (HTMLButtonElement | null)[];
}

export class RoutesView {
  readonly el: HTMLElement;
  private table: HTMLElement;
  private empty: HTMLElement;
  private find: HTMLInputElement;
  private count: HTMLElement;
  private lines: Line[] = [];
  private colHeads: HTMLElement[] = [];
  private ports: Port[] = [];
  private shapeKey = '';
  private joinsKey = '';
  private pending = new Map<string, { on: boolean; at: number }>();
  /** Row and column of the cell that holds the grid's one Tab stop. */
  private focusAt = { r: 0, c: 1 };
  visible = false;

  constructor(private ctx: Context) {
    this.find = h('input', {
      type: 'search',
      placeholder: 'Find a port',
      'aria-label': 'Find a port by name',
      spellcheck: 'false',
    });
    this.find.addEventListener('input', () => this.applyFind(true));
    this.count = h('span', { class: 'dim', role: 'status' });
    // Rows of fixed-size cells rather than a table: a table of 4,000 cells
    // takes a tenth of a second to lay out each time the view is shown.
    this.table = h('div', {
      class: 'routes',
      role: 'grid',
      'aria-label': 'Copies: each row copies into the ports of the columns it has on',
    });
    this.table.addEventListener('keydown', (e) => this.keys(e));
    // The heads of the cell under the pointer or the focus light up, so a
    // cell far from both heads is still read right.
    const cross = (e: Event) => this.cross(e.target instanceof HTMLButtonElement ? e.target : null);
    this.table.addEventListener('focusin', cross);
    this.table.addEventListener('pointerover', cross);
    this.table.addEventListener('pointerleave', () => this.cross(null));
    this.table.addEventListener('focusout', () => this.cross(null));
    this.empty = h(
      'p',
      { class: 'empty' },
      'Copies connect two ports: add a second port in the Ports view to copy one into the other.',
    );
    this.el = h(
      'section',
      {
        class: 'view routes-view parked',
        id: 'view-routes',
        role: 'tabpanel',
        'aria-labelledby': 'tab-routes',
        'aria-hidden': 'true',
        inert: true,
      },
      h(
        'div',
        { class: 'toolbar wrap' },
        this.find,
        this.count,
        h('span', { class: 'spacer' }),
        h(
          'p',
          { class: 'dim hint' },
          "A lit cell copies everything that passes the row's port into the column's port. Copies are counted at their source.",
        ),
      ),
      h('div', { class: 'routes-scroll' }, this.table),
      this.empty,
    );
  }

  /** Takes every tick's ports; rebuilds only when ports, names or copies changed. */
  update(ports: Port[]): void {
    this.ports = ports;
    if (!this.visible) return;
    let shape = '';
    for (const p of ports) shape += p.id + '\u0000' + p.name + '\u0001';
    let joins = '';
    for (const p of ports) joins += p.id + '>' + p.joins.join(',') + ';';
    if (shape !== this.shapeKey) {
      this.shapeKey = shape;
      this.joinsKey = '';
      this.build();
    }
    if (joins !== this.joinsKey || this.pending.size) {
      this.joinsKey = joins;
      this.paint();
    }
  }

  show(): void {
    this.visible = true;
    this.update(this.ports);
  }

  private build(): void {
    const ports = this.ports;
    const hadFocus = this.table.contains(document.activeElement);
    const corner = h(
      'div',
      { role: 'columnheader', class: 'corner' },
      h('span', { class: 'sr-only' }, 'From'),
      h('span', { 'aria-hidden': 'true' }, 'From ↓  into →'),
    );
    this.colHeads = ports.map((p) =>
      h('div', { role: 'columnheader', class: 'col-head', title: p.name }, h('span', {}, p.name)),
    );
    const head = h(
      'div',
      { role: 'rowgroup', class: 'routes-head' },
      h('div', { role: 'row', class: 'routes-row' }, corner, ...this.colHeads),
    );
    const body = h('div', { role: 'rowgroup' });
    this.lines = ports.map((from) => {
      const cells: (HTMLButtonElement | null)[] = [];
      const tds: HTMLElement[] = [];
      for (const to of ports) {
        if (to.id === from.id) {
          cells.push(null);
          tds.push(h('div', { role: 'gridcell', class: 'self' }));
          continue;
        }
        const b = h('button', {
          type: 'button',
          class: 'route',
          'aria-pressed': 'false',
          tabindex: -1,
          'aria-label': `Copy ${from.name} into ${to.name}`,
        });
        b.addEventListener('click', () => this.toggle(from.id, to.id, b));
        cells.push(b);
        tds.push(h('div', { role: 'gridcell' }, b));
      }
      const headCell = h('div', { role: 'rowheader', class: 'row-head', title: from.name }, from.name);
      const row = h('div', { role: 'row', class: 'routes-row' }, headCell, ...tds);
      body.append(row);
      return { id: from.id, name: from.name, row, head: headCell, cells };
    });
    this.table.replaceChildren(head, body);
    setHidden(this.empty, ports.length > 1);
    setHidden(this.table, ports.length < 2);
    this.applyFind(false);
    this.placeTabStop(hadFocus);
  }

  private shownOn(from: Port, to: number): boolean {
    const key = from.id + ':' + to;
    const want = this.pending.get(key);
    const on = from.joins.includes(to);
    if (want && want.on !== on && Date.now() - want.at < PENDING_MS) return want.on;
    this.pending.delete(key);
    return on;
  }

  private paint(): void {
    const byId = new Map(this.ports.map((p) => [p.id, p]));
    for (const line of this.lines) {
      const from = byId.get(line.id);
      if (!from) continue;
      let copies = 0;
      for (let c = 0; c < line.cells.length; c++) {
        const b = line.cells[c];
        if (!b) continue;
        const on = this.shownOn(from, this.ports[c].id);
        if (on) copies++;
        setAttr(b, 'aria-pressed', String(on));
      }
      toggleClass(line.head, 'has-copies', copies > 0);
    }
  }

  private crossed: HTMLElement[] = [];

  private cross(b: HTMLButtonElement | null): void {
    for (const el of this.crossed) el.classList.remove('cross');
    this.crossed = [];
    if (!b) return;
    const r = this.lines.findIndex((l) => l.cells.includes(b));
    if (r < 0) return;
    const c = this.lines[r].cells.indexOf(b);
    this.crossed = [this.lines[r].head, this.colHeads[c]];
    for (const el of this.crossed) el.classList.add('cross');
  }

  private toggle(from: number, to: number, b: HTMLButtonElement): void {
    const on = b.getAttribute('aria-pressed') !== 'true';
    this.pending.set(from + ':' + to, { on, at: Date.now() });
    setAttr(b, 'aria-pressed', String(on));
    this.ctx.send({ cmd: 'join', id: from, to, on });
  }

  private applyFind(scroll: boolean): void {
    const needle = this.find.value.trim().toLocaleLowerCase();
    let shown = 0;
    for (const line of this.lines) {
      const match = !needle || line.name.toLocaleLowerCase().includes(needle);
      setHidden(line.row, !match);
      if (match) shown++;
    }
    let first: HTMLElement | null = null;
    this.ports.forEach((p, c) => {
      const match = !!needle && p.name.toLocaleLowerCase().includes(needle);
      toggleClass(this.colHeads[c], 'match', match);
      if (match && !first) first = this.colHeads[c];
    });
    if (scroll && first) (first as HTMLElement).scrollIntoView({ block: 'nearest', inline: 'nearest' });
    setText(this.count, needle ? `${shown} of ${this.lines.length} ports` : `${this.lines.length} ports`);
    this.placeTabStop(false);
  }

  /** The rows the find lets through, by index. */
  private shownRows(): number[] {
    const out: number[] = [];
    this.lines.forEach((l, i) => {
      if (!l.row.hidden) out.push(i);
    });
    return out;
  }

  // One cell is in the Tab order; it stays where the user left it while it exists.
  private placeTabStop(focus: boolean): void {
    const rows = this.shownRows();
    if (!rows.length) return;
    let { r, c } = this.focusAt;
    if (!rows.includes(r)) r = rows[0];
    if (!this.lines[r].cells[c]) c = this.lines[r].cells.findIndex((b) => b !== null);
    if (c < 0) return;
    for (const line of this.lines) for (const b of line.cells) if (b && b.tabIndex !== -1) b.tabIndex = -1;
    this.focusAt = { r, c };
    const b = this.lines[r].cells[c]!;
    b.tabIndex = 0;
    if (focus) b.focus();
  }

  private keys(e: KeyboardEvent): void {
    const rows = this.shownRows();
    if (!rows.length || !(e.target instanceof HTMLButtonElement)) return;
    const width = this.ports.length;
    let ri = rows.indexOf(this.focusAt.r);
    let c = this.focusAt.c;
    const step = (dc: number) => {
      // The cell of a port with itself holds no copy: moving skips it.
      do c += dc;
      while (c >= 0 && c < width && !this.lines[rows[ri]].cells[c]);
    };
    switch (e.key) {
      case 'ArrowRight':
        step(1);
        break;
      case 'ArrowLeft':
        step(-1);
        break;
      case 'ArrowDown':
        ri++;
        break;
      case 'ArrowUp':
        ri--;
        break;
      case 'Home':
        c = -1;
        step(1);
        break;
      case 'End':
        c = width;
        step(-1);
        break;
      case 'PageDown':
        ri = Math.min(rows.length - 1, ri + 10);
        break;
      case 'PageUp':
        ri = Math.max(0, ri - 10);
        break;
      default:
        return;
    }
    e.preventDefault();
    if (ri < 0 || ri >= rows.length || c < 0 || c >= width) return;
    if (!this.lines[rows[ri]].cells[c]) {
      const at = c;
      step(1);
      if (c >= width) {
        c = at;
        step(-1);
      }
    }
    if (c < 0 || c >= width) return;
    this.focusAt = { r: rows[ri], c };
    this.placeTabStop(true);
  }
}
