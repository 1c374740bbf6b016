// Korvel's page: builds the views, routes hello and tick messages to them and
// keeps the page's own state.

import { connectBridge } from './bridge';
import { closeMenus } from './menu';
import { RoutesView } from './routes-view';
import type { Context, ErrorTarget } from './context';
import { DevicesView } from './devices-view';
import { h, setAttr, setText, toggleClass } from './dom';
import { EngineView } from './engine-view';
import { History } from './history';
import { MonitorView } from './monitor-view';
import { setNetAddresses } from './network';
import { PortsView } from './ports-view';
import { DEFAULTS, readMessage, type Device, type Hello, type Tick } from './protocol';
import { Toasts } from './toasts';
import { defaultUi, readUi, type View, VIEWS } from './ui-state';

const ERROR_CLAIM_MS = 4000;
const UI_SAVE_MS = 600;
const TAB_NAMES: Record<View, string> = {
  ports: 'Ports',
  routes: 'Routes',
  monitor: 'Monitor',
  devices: 'Inputs',
  engine: 'Engine',
};
/** What a reload keeps in this tab: the last minute of the plots and the view. */
const SESSION_KEY = 'korvel.session';

function readSession(): { view?: unknown; history?: unknown } {
  try {
    const v = JSON.parse(sessionStorage.getItem(SESSION_KEY) ?? 'null');
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}

function start(): void {
  const bridge = connectBridge();
  const toasts = new Toasts();
  let claim: { target: ErrorTarget; until: number } | null = null;
  let saveTimer = 0;
  let helloSeen = false;
  let maxRate: number = DEFAULTS.guard.maxRate;
  let lastDevices: Device[] = [];

  const session = readSession();
  const history = new History();
  if (typeof session.history === 'string') history.restore(session.history);
  const sessionView = (VIEWS as unknown[]).includes(session.view) ? (session.view as View) : null;
  const saveSession = () => {
    try {
      sessionStorage.setItem(SESSION_KEY, JSON.stringify({ view: ctx.ui.view, history: history.save() }));
    } catch {
      // Storage full or refused: a reload then starts afresh, as it did before.
    }
  };
  window.addEventListener('pagehide', saveSession);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') saveSession();
  });

  const ctx: Context = {
    send: (c) => bridge.send(c),
    ui: defaultUi(),
    history,
    saveUi() {
      clearTimeout(saveTimer);
      saveTimer = window.setTimeout(() => bridge.send({ cmd: 'ui', state: ctx.ui }), UI_SAVE_MS);
    },
    expectError(target) {
      claim = { target, until: performance.now() + ERROR_CLAIM_MS };
    },
    toast(text, kind, options) {
      return toasts.show({ kind, text }, options);
    },
    select(id, reveal = false) {
      if (ctx.ui.selected !== id) {
        ctx.ui.selected = id;
        ctx.saveUi();
        ports.applyUi();
        ports.redrawChart();
      }
      if (reveal) {
        showView('ports', true);
        ports.reveal(id);
      }
    },
    showView: (v) => showView(v, true),
  };

  const ports = new PortsView(ctx);
  const routes = new RoutesView(ctx);
  const monitor = new MonitorView(ctx);
  const devices = new DevicesView(ctx);
  const engine = new EngineView(ctx);
  const panels: Record<View, HTMLElement> = {
    ports: ports.el,
    routes: routes.el,
    monitor: monitor.el,
    devices: devices.el,
    engine: engine.el,
  };

  const tabs = new Map<View, HTMLButtonElement>();
  const tabList = h('div', { class: 'tabs', role: 'tablist', 'aria-label': 'Views' });
  for (const v of VIEWS) {
    const tab = h(
      'button',
      {
        type: 'button',
        role: 'tab',
        id: 'tab-' + v,
        'aria-controls': 'view-' + v,
        'aria-selected': 'false',
        tabindex: -1,
      },
      TAB_NAMES[v],
    );
    tab.addEventListener('click', () => showView(v, true));
    tab.addEventListener('keydown', (e) => {
      const i = VIEWS.indexOf(v);
      const next =
        e.key === 'ArrowRight'
          ? i + 1
          : e.key === 'ArrowLeft'
            ? i - 1
            : e.key === 'Home'
              ? 0
              : e.key === 'End'
                ? VIEWS.length - 1
                : -2;
      if (next === -2) return;
      e.preventDefault();
      const to = VIEWS[(next + VIEWS.length) % VIEWS.length];
      showView(to, true);
      tabs.get(to)!.focus();
    });
    tabs.set(v, tab);
    tabList.append(tab);
  }

  function showView(v: View, save: boolean): void {
    closeMenus();
    ctx.ui.view = v;
    for (const [k, tab] of tabs) {
      setAttr(tab, 'aria-selected', String(k === v));
      tab.tabIndex = k === v ? 0 : -1;
      // The Routes grid is parked rather than hidden: shown again, its
      // thousands of cells keep their style and layout instead of redoing them.
      if (k === 'routes') {
        toggleClass(panels[k], 'parked', k !== v);
        setAttr(panels[k], 'aria-hidden', String(k !== v));
        panels[k].inert = k !== v;
      } else panels[k].hidden = k !== v;
    }
    monitor.visible = false;
    routes.visible = v === 'routes';
    if (routes.visible) routes.show();
    if (v === 'devices') devices.update(lastDevices);
    if (v === 'monitor') monitor.show();
    if (save) ctx.saveUi();
  }

  const connection = h('span', { class: 'pill', role: 'status' });
  const enginePill = h('span', { class: 'pill' });
  const banner = h('div', { class: 'banner', role: 'alert', hidden: true });
  const aboutButton = h(
    'button',
    { type: 'button', class: 'tool small about-button', 'aria-haspopup': 'dialog' },
    'About',
  );
  aboutButton.addEventListener('click', () => engine.about.showModal());
  const header = h(
    'header',
    { class: 'top' },
    h('h1', { class: 'brand' }, 'Korvel'),
    tabList,
    h('span', { class: 'spacer' }),
    enginePill,
    connection,
    aboutButton,
  );
  const main = h('main', { class: 'views' }, ports.el, routes.el, monitor.el, devices.el, engine.el);
  document.body.append(header, banner, main, toasts.el, engine.about);
  showView(sessionView ?? 'ports', false);

  if (bridge.missingToken) {
    // Without its token the host refuses the page: say where the right address is.
    tabList.hidden = true;
    main.replaceChildren(
      h(
        'section',
        { class: 'card no-token', 'aria-labelledby': 'h-token' },
        h('h2', { id: 'h-token' }, "This address lacks Korvel's token"),
        h(
          'p',
          {},
          'Korvel lets only the page it started talk to it. Open the address that ',
          h('code', {}, 'korvel --web'),
          ' printed as its first line when it started: it looks like ',
          h('code', {}, 'http://127.0.0.1:PORT/#TOKEN'),
          ', and the part after # is the token.',
        ),
        h(
          'p',
          { class: 'dim' },
          'Each start of Korvel makes a new token, so an address from an earlier run does not work either.',
        ),
      ),
    );
    setText(connection, 'Not connected');
    toggleClass(document.body, 'offline', true);
    return;
  }

  bridge.onConnection((up) => {
    setText(connection, up ? '' : 'Disconnected, reconnecting…');
    connection.hidden = up;
    toggleClass(document.body, 'offline', !up);
  });

  const onHello = (hello: Hello) => {
    maxRate = hello.guard.maxRate;
    if (!helloSeen) {
      // Only the first hello restores the page's state; later ones echo what
      // this page itself saved, and could undo a change still on its way.
      helloSeen = true;
      ctx.ui = readUi(hello.ui);
      // The view this tab showed before a reload wins over the stored one.
      if (sessionView) ctx.ui.view = sessionView;
      ports.applyUi();
      monitor.applyUi();
      showView(ctx.ui.view, false);
    }
    engine.setHello(hello);
    setNetAddresses(hello.netAddresses);
    engineRunning = hello.running;
    setText(enginePill, hello.running ? 'Engine running' : 'Engine stopped');
    toggleClass(enginePill, 'bad', !hello.running);
  };

  // Whether the engine ran as of the message before: an empty "hello"
  // notice is news ("running again") only for an engine that did not.
  let engineRunning = false;
  const onTick = (tick: Tick) => {
    const now = performance.now();
    const wasRunning = engineRunning;
    engineRunning = tick.running;
    if (tick.ports) {
      ctx.history.sample(tick.ports);
      ports.update(tick.ports, maxRate);
      routes.update(tick.ports);
    }
    if (tick.devices) {
      lastDevices = tick.devices;
      if (ctx.ui.view === 'devices') devices.update(tick.devices);
    }
    monitor.setSources(tick.ports ?? [], tick.devices ?? []);
    monitor.take(tick.log, tick.lost);
    engine.setTick(tick);
    setText(enginePill, tick.running ? 'Engine running' : 'Engine stopped');
    toggleClass(enginePill, 'bad', !tick.running);
    const hl = tick.health;
    const warn = !hl.answering
      ? `Korvel's port engine isn't answering: busy ${hl.busyWith ? 'with ' + hl.busyWith + ' ' : ''}for ${Math.round(hl.busyMs / 1000)} s.`
      : hl.restarting
        ? 'Restarting the Windows MIDI service…'
        : '';
    setText(banner, warn);
    if (banner.hidden !== !warn) banner.hidden = !warn;
    for (const n of tick.notices) {
      if (n.kind === 'error' && claim && now <= claim.until) {
        claim.target.show(n.text);
        claim = null;
        continue;
      }
      if (n.kind === 'hello' && !n.text) {
        // Korvel has news for the hello (the engine back, or the machine's
        // addresses once a port uses the network): ask for it.
        bridge.send({ cmd: 'ready' });
        if (wasRunning) continue;
      }
      toasts.show(n);
    }
    if (claim && now > claim.until) claim = null;
  };

  bridge.onMessage((m) => {
    const msg = readMessage(m);
    if (!msg) return;
    if (msg.type === 'hello') onHello(msg);
    else onTick(msg);
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
