// Hardware MIDI inputs: Korvel can watch them (count and log their traffic),
// never route them into ports.

import { fmtInt, fmtRate, h, setAttr, setHidden, setSwitch, setText, switchButton } from './dom';
import type { Context } from './context';
import type { Device } from './protocol';

interface Row {
  el: HTMLElement;
  name: HTMLElement;
  transport: HTMLElement;
  present: HTMLElement;
  sw: HTMLButtonElement;
  msgs: HTMLElement;
  rate: HTMLElement;
}

export class DevicesView {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private empty: HTMLElement;
  private rows = new Map<number, Row>();

  constructor(private ctx: Context) {
    const rescan = h('button', { type: 'button', class: 'tool' }, 'Rescan');
    rescan.addEventListener('click', () => ctx.send({ cmd: 'devices' }));
    this.list = h('div', { class: 'dev-list', role: 'rowgroup' });
    this.empty = h('p', { class: 'empty' }, 'No hardware MIDI inputs found. Plug one in and press Rescan.');
    this.el = h(
      'section',
      {
        class: 'view devices-view',
        id: 'view-devices',
        role: 'tabpanel',
        'aria-labelledby': 'tab-devices',
        hidden: true,
      },
      h(
        'div',
        { class: 'toolbar' },
        h(
          'p',
          { class: 'dim hint' },
          'Watching an input counts its messages and shows them in the monitor; nothing is sent on.',
        ),
        h('span', { class: 'spacer' }),
        rescan,
      ),
      h(
        'div',
        { class: 'dev-table', role: 'table', 'aria-label': 'Hardware inputs' },
        h(
          'div',
          { class: 'dev-row dev-head', role: 'row' },
          ...['Input', 'Transport', 'Present', 'Watch', 'Messages', 'Rate'].map((t, i) =>
            h('span', { role: 'columnheader', class: i > 3 ? 'num' : null }, t),
          ),
        ),
        this.list,
      ),
      this.empty,
    );
  }

  update(devices: Device[]): void {
    const seen = new Set<number>();
    let prev: Element | null = null;
    for (const d of devices) {
      if (seen.has(d.id)) continue;
      seen.add(d.id);
      let row = this.rows.get(d.id);
      if (!row) {
        const id = d.id;
        const sw = switchButton('Watch', (on) => this.ctx.send({ cmd: 'watch', id, on }));
        row = {
          name: h('span', { role: 'cell', class: 'dev-name' }),
          transport: h('span', { role: 'cell' }),
          present: h('span', { role: 'cell' }),
          sw,
          msgs: h('span', { role: 'cell', class: 'num' }),
          rate: h('span', { role: 'cell', class: 'num' }),
          el: h('div', { class: 'dev-row', role: 'row' }),
        };
        row.el.append(row.name, row.transport, row.present, h('span', { role: 'cell' }, sw), row.msgs, row.rate);
        this.rows.set(d.id, row);
      }
      const want: Element | null = prev ? prev.nextElementSibling : this.list.firstElementChild;
      if (want !== row.el) this.list.insertBefore(row.el, want);
      prev = row.el;
      setText(row.name, d.name);
      setText(row.transport, d.transport || '—');
      setText(row.present, d.present ? 'Yes' : 'Unplugged');
      setAttr(row.el, 'data-present', String(d.present));
      setAttr(row.sw, 'aria-label', `Watch ${d.name}`);
      setSwitch(row.sw, d.watch);
      setText(row.msgs, fmtInt(d.msgs));
      setText(row.rate, fmtRate(d.rate) + '/s');
    }
    for (const [id, row] of this.rows) {
      if (!seen.has(id)) {
        row.el.remove();
        this.rows.delete(id);
      }
    }
    setHidden(this.empty, seen.size > 0);
  }
}
