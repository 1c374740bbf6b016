// A port's network session in the page: the "net" member of a port in the
// tick, the machine's addresses from the hello, and the Network section of
// the port's settings panel with its participant list.

import { fmtInt, h, setAttr, setSwitch, setText, switchButton } from './dom';
import type { Context } from './context';
import type { NetworkChange } from './protocol';
import { addPortPanelSection } from './port-panel';

export interface Participant {
  id: number;
  name: string;
  addr: string;
  /** Invited by this port (one of its connections); else it invited us. */
  out: boolean;
  state: string;
  /** One way, milliseconds; negative when not measured yet. */
  lat: number;
  pktIn: number;
  pktOut: number;
  msgIn: number;
  msgOut: number;
  lost: number;
  dropped: number;
}

export interface PortNetwork {
  on: boolean;
  name: string;
  port: number;
  bind: string[];
  allowLocal: boolean;
  allow: string[];
  connect: { host: string; port: number }[];
  listening: boolean;
  using: number;
  err: string;
  malformed: number;
  refused: number;
  dropped: number;
  participants: Participant[];
}

export interface NetAddress {
  name: string;
  address: string;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (o: Obj, k: string, d: number): number =>
  typeof o[k] === 'number' && Number.isFinite(o[k]) ? (o[k] as number) : d;
const str = (o: Obj, k: string): string => (typeof o[k] === 'string' ? (o[k] as string) : '');
const bool = (o: Obj, k: string): boolean => o[k] === true;
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

/** The port's network as the tick carries it; null for a port that never used one. */
export function readNetwork(port: Obj): PortNetwork | null {
  const n = port.net;
  if (!isObj(n)) return null;
  const participants: Participant[] = [];
  for (const p of Array.isArray(n.participants) ? n.participants : []) {
    if (!isObj(p) || typeof p.id !== 'number') continue;
    participants.push({
      id: p.id,
      name: str(p, 'name'),
      addr: str(p, 'addr'),
      out: bool(p, 'out'),
      state: str(p, 'state'),
      lat: num(p, 'lat', -1),
      pktIn: num(p, 'pktIn', 0),
      pktOut: num(p, 'pktOut', 0),
      msgIn: num(p, 'msgIn', 0),
      msgOut: num(p, 'msgOut', 0),
      lost: num(p, 'lost', 0),
      dropped: num(p, 'dropped', 0),
    });
  }
  const connect: PortNetwork['connect'] = [];
  for (const c of Array.isArray(n.connect) ? n.connect : []) {
    if (isObj(c) && typeof c.host === 'string') connect.push({ host: c.host, port: num(c, 'port', 5004) });
  }
  return {
    on: bool(n, 'on'),
    name: str(n, 'name'),
    port: num(n, 'port', 5004),
    bind: strings(n.bind),
    allowLocal: bool(n, 'allowLocal'),
    allow: strings(n.allow),
    connect,
    listening: bool(n, 'listening'),
    using: num(n, 'using', 0),
    err: str(n, 'err'),
    malformed: num(n, 'malformed', 0),
    refused: num(n, 'refused', 0),
    dropped: num(n, 'dropped', 0),
    participants,
  };
}

/** The machine's addresses from a hello (there once a port uses the network). */
export function readNetAddresses(hello: Obj): NetAddress[] {
  const out: NetAddress[] = [];
  for (const a of Array.isArray(hello.netAddresses) ? hello.netAddresses : []) {
    if (isObj(a) && typeof a.address === 'string') out.push({ name: str(a, 'name'), address: a.address });
  }
  return out;
}

let addresses: NetAddress[] = [];
const panels = new Map<number, NetworkPanel>();
const STATE_TEXT: Record<string, string> = {
  connected: 'Connected',
  inviting: 'Inviting…',
  refused: 'Refused',
  waiting: 'Trying again soon',
};

export function setNetAddresses(list: NetAddress[]): void {
  addresses = list;
  for (const p of panels.values()) p.addressesChanged();
}

/** The one Network section of a port's panel, kept while the page lives so that what the user types survives the ticks. */
export function networkPanel(ctx: Context, portId: number): NetworkPanel {
  let panel = panels.get(portId);
  if (!panel) {
    panel = new NetworkPanel(ctx, portId);
    panels.set(portId, panel);
  }
  return panel;
}

addPortPanelSection({
  build(port, ctx) {
    const panel = networkPanel(ctx, port.id);
    panel.update(port.name, port.net);
    return panel.el;
  },
  update: (port, ctx) => networkPanel(ctx, port.id).update(port.name, port.net),
});

export class NetworkPanel {
  readonly el: HTMLElement;
  private net: PortNetwork | null = null;
  private sw: HTMLButtonElement;
  private details: HTMLElement;
  private nameBox: HTMLInputElement;
  private portBox: HTMLInputElement;
  private listenState: HTMLElement;
  private bindSelect: HTMLSelectElement;
  private allowList: HTMLInputElement;
  private allowLocal: HTMLInputElement;
  private allowed: HTMLElement;
  private allowBox: HTMLInputElement;
  private here: HTMLElement;
  private hostBox: HTMLInputElement;
  private hostPort: HTMLInputElement;
  private connectError: HTMLElement;
  private table: HTMLElement;
  private rows: HTMLElement;
  private counters: HTMLElement;
  private listKey = '';
  private allowKey = '';
  private bindKey = '';

  constructor(
    private ctx: Context,
    private id: number,
  ) {
    this.sw = switchButton('Network', (on) => this.send({ on }));
    this.nameBox = h('input', {
      type: 'text',
      class: 'net-name',
      'aria-label': 'Session name',
      maxlength: 64,
      spellcheck: 'false',
    });
    this.nameBox.addEventListener('change', () => this.send({ name: this.nameBox.value.trim() }));
    this.portBox = h('input', { type: 'number', class: 'net-port', min: 1, max: 65534, 'aria-label': 'UDP port' });
    this.portBox.addEventListener('change', () => {
      const port = Math.trunc(Number(this.portBox.value));
      if (port >= 1 && port <= 65534) this.send({ port });
    });
    this.listenState = h('span', { class: 'net-listening dim', role: 'status' });
    this.bindSelect = h('select', { 'aria-label': 'Listen on' });
    this.bindSelect.addEventListener('change', () =>
      this.send({ bind: this.bindSelect.value ? [this.bindSelect.value] : [] }),
    );

    const group = 'net-allow-' + id;
    this.allowList = h('input', { type: 'radio', name: group, value: 'list' });
    this.allowLocal = h('input', { type: 'radio', name: group, value: 'local' });
    this.allowList.addEventListener('change', () => this.send({ allowLocal: false }));
    this.allowLocal.addEventListener('change', () => this.send({ allowLocal: true }));
    this.allowed = h('span', { class: 'net-allowed' });
    this.allowBox = h('input', {
      type: 'text',
      class: 'net-address',
      placeholder: 'Address to allow',
      'aria-label': 'Address to allow',
      spellcheck: 'false',
    });
    this.allowBox.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || !this.net) return;
      const address = this.allowBox.value.trim();
      if (!address) return;
      if (!this.net.allow.includes(address)) this.send({ allow: [...this.net.allow, address] });
      this.allowBox.value = '';
    });
    this.here = h('p', { class: 'net-here dim' });

    this.hostBox = h('input', {
      type: 'text',
      class: 'net-address',
      placeholder: '192.168.1.20',
      'aria-label': 'Address to connect to',
      spellcheck: 'false',
    });
    this.hostPort = h('input', {
      type: 'number',
      class: 'net-port',
      min: 1,
      max: 65534,
      value: 5004,
      'aria-label': 'Port to connect to',
    });
    this.connectError = h('span', { class: 'field-error', role: 'alert' });
    const connect = h('button', { type: 'button', class: 'tool small' }, 'Connect');
    const doConnect = () => {
      const host = this.hostBox.value.trim();
      if (!host) return;
      setText(this.connectError, '');
      ctx.expectError({ show: (t) => setText(this.connectError, t) });
      ctx.send({ cmd: 'connect', id, host, port: Math.trunc(Number(this.hostPort.value)) || 5004 });
      this.hostBox.value = '';
    };
    connect.addEventListener('click', doConnect);
    this.hostBox.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') doConnect();
    });

    this.rows = h('div', { role: 'rowgroup' });
    this.table = h(
      'div',
      { class: 'net-table', role: 'table', 'aria-label': 'Participants' },
      h(
        'div',
        { class: 'net-row net-head', role: 'row' },
        ...['Name', 'Address', 'Invited by', 'State', 'Latency', 'In', 'Out', 'Lost', 'Dropped', ''].map((t) =>
          h('span', { role: 'columnheader' }, t),
        ),
      ),
      this.rows,
    );
    this.counters = h('p', { class: 'net-counters dim' });

    this.details = h(
      'div',
      { class: 'net-details' },
      h(
        'div',
        { class: 'net-line' },
        h('label', {}, 'Session name ', this.nameBox),
        h('label', {}, 'UDP port ', this.portBox),
        h('label', {}, 'Listen on ', this.bindSelect),
        this.listenState,
      ),
      h(
        'div',
        { class: 'net-line', role: 'radiogroup', 'aria-label': 'Who may connect' },
        h('label', { class: 'check' }, this.allowList, ' Only these addresses:'),
        this.allowed,
        this.allowBox,
        h('label', { class: 'check' }, this.allowLocal, ' Anyone on my local network'),
      ),
      this.here,
      h(
        'div',
        { class: 'net-line' },
        h('span', {}, 'Connect to…'),
        this.hostBox,
        this.hostPort,
        connect,
        this.connectError,
      ),
      this.table,
      this.counters,
    );
    this.el = h(
      'fieldset',
      { class: 'net-set' },
      h('legend', {}, 'Network'),
      h(
        'div',
        { class: 'net-line' },
        this.sw,
        h('span', { class: 'net-warning' }, 'While this is on, other machines on the network can send into this port.'),
      ),
      this.details,
    );
    this.addressesChanged();
  }

  private send(change: NetworkChange): void {
    this.ctx.send({ cmd: 'network', id: this.id, ...change });
  }

  addressesChanged(): void {
    const bound = this.net?.bind[0] ?? '';
    const key = JSON.stringify([addresses, bound]);
    if (key === this.bindKey) return;
    this.bindKey = key;
    this.bindSelect.replaceChildren(
      h('option', { value: '' }, 'All addresses'),
      ...addresses.map((a) => h('option', { value: a.address }, `${a.address} (${a.name})`)),
    );
    if (bound && !addresses.some((a) => a.address === bound))
      this.bindSelect.append(h('option', { value: bound }, bound));
    this.bindSelect.value = bound;
    const shown = addresses.filter((a) => !a.address.startsWith('127.'));
    setText(
      this.here,
      shown.length
        ? 'This computer: ' +
            shown.map((a) => a.address).join(', ') +
            ' — give one of these, with the port, to the other machine.'
        : '',
    );
  }

  /** Brings the section up to date with the port from the newest tick. */
  update(portName: string, net: PortNetwork | null): void {
    this.net = net;
    const on = net?.on ?? false;
    setSwitch(this.sw, on);
    setAttr(this.sw, 'aria-label', `Network for ${portName}`);
    this.details.hidden = !on;
    if (!net) return;
    // A box the user is typing in keeps what they typed.
    if (document.activeElement !== this.nameBox) {
      this.nameBox.value = net.name;
      this.nameBox.placeholder = portName;
    }
    if (document.activeElement !== this.portBox) this.portBox.value = String(net.port);
    setText(this.listenState, net.err ? '' : net.listening ? `Listening on UDP ${net.using} and ${net.using + 1}` : '');
    this.listenState.classList.toggle('err-text', !!net.err);
    if (net.err) setText(this.listenState, net.err);
    this.addressesChanged();
    this.allowList.checked = !net.allowLocal;
    this.allowLocal.checked = net.allowLocal;
    this.updateAllowed(net);
    this.updateParticipants(net);
    setText(
      this.counters,
      `${fmtInt(net.malformed)} malformed packets · ${fmtInt(net.refused)} invitations refused · ${fmtInt(net.dropped)} messages not handed over`,
    );
  }

  private updateAllowed(net: PortNetwork): void {
    const key = JSON.stringify([net.allow, net.connect]);
    if (key === this.allowKey) return;
    this.allowKey = key;
    const items: HTMLElement[] = [];
    for (const c of net.connect)
      items.push(h('span', { class: 'chip', title: 'Allowed because this port connects to it' }, c.host));
    for (const a of net.allow) {
      const remove = h('button', { type: 'button', class: 'chip-remove', 'aria-label': 'Remove ' + a }, '×');
      remove.addEventListener('click', () => this.send({ allow: net.allow.filter((x) => x !== a) }));
      items.push(h('span', { class: 'chip' }, a, remove));
    }
    if (!items.length) items.push(h('span', { class: 'dim' }, 'none yet'));
    this.allowed.replaceChildren(...items);
  }

  private updateParticipants(net: PortNetwork): void {
    const key = JSON.stringify(net.participants.map((p) => [p.id, p.name, p.addr, p.out]));
    if (key !== this.listKey) {
      this.listKey = key;
      this.rows.replaceChildren(
        ...net.participants.map((p) => {
          const disconnect = h('button', { type: 'button', class: 'tool small' }, 'Disconnect');
          disconnect.addEventListener('click', () =>
            this.ctx.send({ cmd: 'disconnect', id: this.id, participant: p.id }),
          );
          const cells = ['name', 'addr', 'out', 'state', 'lat', 'in', 'outMsgs', 'lost', 'dropped'].map((c) =>
            h('span', { role: 'cell', 'data-cell': c }),
          );
          return h(
            'div',
            { class: 'net-row', role: 'row', 'data-participant': p.id },
            ...cells,
            h('span', { role: 'cell' }, disconnect),
          );
        }),
      );
    }
    this.table.hidden = net.participants.length === 0;
    net.participants.forEach((p, i) => {
      const row = this.rows.children[i] as HTMLElement;
      const cell = (c: string) => row.querySelector(`[data-cell="${c}"]`)!;
      setText(cell('name'), p.name || '—');
      setText(cell('addr'), p.addr);
      setText(cell('out'), p.out ? 'this port' : 'the other side');
      setText(cell('state'), STATE_TEXT[p.state] ?? p.state);
      row.dataset.state = p.state;
      setText(cell('lat'), p.lat >= 0 ? p.lat.toFixed(1) + ' ms' : '—');
      setText(cell('in'), fmtInt(p.msgIn));
      setText(cell('outMsgs'), fmtInt(p.msgOut));
      setText(cell('lost'), fmtInt(p.lost));
      setText(cell('dropped'), fmtInt(p.dropped));
    });
  }
}
