// The port engine, its health, the guard and the shell options, the MIDI
// service, the loopMIDI import and the about box.

import { fmtInt, h, setAttr, setHidden, setSwitch, setText, switchButton, toggleClass } from './dom';
import type { Context } from './context';
import { DEFAULTS } from './protocol';
import type { Command, EngineFacts, Hello, SettingSwitch, Tick } from './protocol';

declare const KORVEL_VERSION: string;

export class EngineView {
  readonly el: HTMLElement;
  private status: HTMLElement;
  private error: HTMLElement;
  private sdk: HTMLButtonElement;
  private retry: HTMLButtonElement;
  private health: HTMLElement;
  private facts: HTMLElement;
  private guard: HTMLButtonElement;
  private autoReopen: HTMLButtonElement;
  private closeToTray: HTMLButtonElement;
  private autostart: HTMLButtonElement;
  private maxRate: HTMLInputElement;
  private maxRateNote: HTMLElement;
  /** The rate last sent, until the hello shows what was stored; null = none waiting. */
  private maxRateTyped: number | null = null;
  private restart: HTMLButtonElement;
  private restartState: HTMLElement;
  private importBox: HTMLElement;
  /** What exists only on Windows: the tray, the MIDI service. */
  private windowsOnly: HTMLElement[];
  private autostartLabel: HTMLElement;
  private engineName = '';
  private hello: Hello | null = null;
  private restarting = false;
  private nativeVersion: HTMLElement;
  /** The about box; main puts it into the document and opens it. */
  readonly about: HTMLDialogElement;

  constructor(private ctx: Context) {
    this.status = h('p', { class: 'engine-status', role: 'status' }, 'Waiting for Korvel…');
    this.error = h('p', { class: 'err-text', hidden: true });
    this.sdk = h('button', { type: 'button', class: 'tool', hidden: true });
    this.sdk.addEventListener('click', () => {
      if (this.hello?.sdkUrl) ctx.send({ cmd: 'open', url: this.hello.sdkUrl });
    });
    this.retry = h('button', { type: 'button', class: 'tool', hidden: true }, 'Retry');
    this.retry.addEventListener('click', () => ctx.send({ cmd: 'retry' }));
    this.health = h('p', { class: 'dim', role: 'status' });
    this.facts = h('p', { class: 'dim engine-facts', hidden: true });

    const setting = (key: SettingSwitch) => (on: boolean) => {
      const command: Command & { cmd: 'settings' } = { cmd: 'settings' };
      command[key] = on;
      ctx.send(command);
    };
    this.guard = switchButton('Flood guard', setting('guard'));
    this.autoReopen = switchButton('Reopen flooded ports by themselves', setting('autoReopen'));
    this.closeToTray = switchButton('Closing the window keeps Korvel in the tray', setting('closeToTray'));
    this.autostart = switchButton('Start with Windows', setting('autostart'));
    this.maxRate = h('input', {
      type: 'number',
      min: DEFAULTS.leastMaxRate,
      max: DEFAULTS.mostMaxRate,
      step: 100,
      class: 'num-box',
      id: 'max-rate',
    });
    this.maxRateNote = h('span', { class: 'dim' });
    const commitRate = () => {
      const v = Math.trunc(Number(this.maxRate.value));
      if (!Number.isFinite(v) || this.maxRate.value === '') return;
      this.maxRateTyped = v;
      ctx.send({ cmd: 'settings', maxRate: v });
    };
    this.maxRate.addEventListener('change', commitRate);
    this.maxRate.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') commitRate();
    });

    this.restart = h('button', { type: 'button', class: 'tool' }, 'Restart the MIDI service');
    this.restart.addEventListener('click', () => ctx.send({ cmd: 'restartService' }));
    this.restartState = h('span', { class: 'dim', role: 'status' });
    const midi = h('button', { type: 'button', class: 'tool' }, 'Windows MIDI settings');
    midi.addEventListener('click', () => ctx.send({ cmd: 'midiSettings' }));
    this.importBox = h('div', { class: 'import', hidden: true });
    const quit = h('button', { type: 'button', class: 'tool danger' }, 'Quit Korvel');
    quit.addEventListener('click', () => ctx.send({ cmd: 'quit' }));
    this.nativeVersion = h('span', {});
    const close = h('button', { type: 'button', class: 'tool' }, 'Close');
    this.about = h(
      'dialog',
      { class: 'about', 'aria-labelledby': 'h-about' },
      h('h2', { id: 'h-about' }, 'About Korvel'),
      h('p', {}, 'Korvel ', h('span', { class: 'version' }, KORVEL_VERSION), this.nativeVersion),
      h('p', { class: 'dim' }, 'Virtual MIDI ports that stay open, with meters, filters and a monitor.'),
      h('div', { class: 'row-actions' }, close),
    );
    close.addEventListener('click', () => this.about.close());

    const line = (label: string, control: HTMLElement, note?: HTMLElement) =>
      h('div', { class: 'setting' }, h('span', { class: 'setting-label' }, label), control, note ?? null);
    const trayLine = line('Closing hides to the tray', this.closeToTray);
    const autostartLine = line('Start with Windows', this.autostart);
    this.autostartLabel = autostartLine.firstElementChild as HTMLElement;
    const serviceCard = h(
      'section',
      { class: 'card', 'aria-labelledby': 'h-service' },
      h('h2', { id: 'h-service' }, 'MIDI service'),
      h(
        'p',
        { class: 'dim' },
        'When ports stop showing up in other programs, restarting the Windows MIDI service often helps. Windows asks for permission.',
      ),
      h('div', { class: 'row-actions' }, this.restart, midi),
      this.restartState,
    );
    this.windowsOnly = [trayLine, serviceCard];
    this.el = h(
      'section',
      { class: 'view engine-view', id: 'view-engine', role: 'tabpanel', 'aria-labelledby': 'tab-engine', hidden: true },
      h(
        'div',
        { class: 'cards' },
        h(
          'section',
          { class: 'card', 'aria-labelledby': 'h-engine' },
          h('h2', { id: 'h-engine' }, 'Port engine'),
          this.status,
          this.error,
          this.facts,
          h('div', { class: 'row-actions' }, this.retry, this.sdk),
          this.health,
        ),
        h(
          'section',
          { class: 'card', 'aria-labelledby': 'h-guard' },
          h('h2', { id: 'h-guard' }, 'Flood guard'),
          line('Stop ports that flood', this.guard),
          h(
            'div',
            { class: 'setting' },
            h('label', { class: 'setting-label', for: 'max-rate' }, 'Most messages per second'),
            this.maxRate,
            this.maxRateNote,
          ),
          line('Reopen after a quiet second', this.autoReopen),
        ),
        h(
          'section',
          { class: 'card', 'aria-labelledby': 'h-window' },
          h('h2', { id: 'h-window' }, 'Window'),
          trayLine,
          autostartLine,
          h('div', { class: 'row-actions' }, quit),
        ),
        serviceCard,
        this.importBox,
      ),
    );
  }

  setHello(hello: Hello): void {
    this.hello = hello;
    if (hello.engine) this.engineName = hello.engine;
    this.fitToPlatform(hello.platform);
    this.updateEngine(hello.running, hello.error);
    setSwitch(this.guard, hello.guard.guard);
    setSwitch(this.autoReopen, hello.guard.autoReopen);
    setSwitch(this.closeToTray, hello.closeToTray);
    setSwitch(this.autostart, hello.autostart);
    const typed = this.maxRateTyped;
    if (document.activeElement !== this.maxRate || typed !== null) this.maxRate.value = String(hello.guard.maxRate);
    if (typed !== null)
      setText(
        this.maxRateNote,
        typed !== hello.guard.maxRate
          ? `Korvel keeps the rate between ${DEFAULTS.leastMaxRate.toLocaleString('en-US')} and ${DEFAULTS.mostMaxRate.toLocaleString('en-US')}, so ${typed} was stored as ${hello.guard.maxRate}.`
          : '',
      );
    this.maxRateTyped = null;
    setText(this.nativeVersion, hello.version && hello.version !== KORVEL_VERSION ? ` (program ${hello.version})` : '');
    this.updateImport(hello);
  }

  /** Hides what the system the page is served from does not have; the autostart entry is the sign-in one there. */
  private fitToPlatform(platform: string): void {
    const windows = platform === 'windows';
    for (const el of this.windowsOnly) setHidden(el, !windows);
    const label = windows ? 'Start with Windows' : 'Start when I sign in';
    setText(this.autostartLabel, label);
    setAttr(this.autostart, 'aria-label', label);
  }

  private updateEngine(running: boolean, error: string): void {
    const by = this.engineName ? ` (${this.engineName})` : '';
    setText(
      this.status,
      running ? `Running${by}. Ports open as you add or switch them on.` : `Not running${by}: no port can open.`,
    );
    toggleClass(this.status, 'ok-text', running);
    toggleClass(this.status, 'err-text', !running);
    setText(this.error, error);
    setHidden(this.error, running || !error);
    // A port engine that stopped serving after its start (the JACK server
    // went away) comes back by itself; a start that failed needs a retry.
    setHidden(this.retry, running || this.engineName !== '');
    setText(this.sdk, this.hello?.sdkLabel ?? '');
    setHidden(this.sdk, running || !this.hello?.sdkUrl.startsWith('https://'));
  }

  private updateFacts(e: EngineFacts): void {
    const text = e.server
      ? `JACK server “${e.server}”: ${fmtInt(e.sampleRate)} Hz, ${fmtInt(e.bufferFrames)} frames a cycle (${e.bufferMs.toFixed(1)} ms), ` +
        `${fmtInt(e.xruns)} xrun${e.xruns === 1 ? '' : 's'} since Korvel joined. Korvel is the client “${e.client}”.`
      : '';
    setText(this.facts, text);
    setHidden(this.facts, !text);
  }

  private updateImport(hello: Hello): void {
    const ports = hello.loopMidi.ports;
    this.importBox.hidden = ports.length === 0;
    if (!ports.length) return;
    const go = h(
      'button',
      { type: 'button', class: 'tool' },
      ports.length === 1 ? 'Bring it over' : `Bring all ${ports.length} over`,
    );
    go.addEventListener('click', () => this.ctx.send({ cmd: 'import' }));
    this.importBox.replaceChildren(
      h(
        'section',
        { class: 'card', 'aria-labelledby': 'h-import' },
        h('h2', { id: 'h-import' }, 'Ports from loopMIDI'),
        h(
          'p',
          {},
          `loopMIDI has ${ports.length} port${ports.length === 1 ? '' : 's'}: `,
          h('span', { class: 'names' }, ports.join(', ')),
        ),
        hello.loopMidi.running
          ? h(
              'p',
              { class: 'warn-text' },
              'loopMIDI is still running. Quit it first, so that its ports free their names.',
            )
          : null,
        h('div', { class: 'row-actions' }, go),
      ),
    );
    this.importBox.className = 'import';
  }

  setTick(tick: Tick): void {
    this.engineName = tick.engine.name || this.hello?.engine || '';
    this.updateEngine(tick.running, tick.error || (tick.running ? '' : (this.hello?.error ?? '')));
    this.updateFacts(tick.engine);
    const hl = tick.health;
    const secs = (hl.busyMs / 1000).toFixed(1);
    setText(
      this.health,
      !hl.answering
        ? `Not answering: busy ${hl.busyWith ? 'with ' + hl.busyWith + ' ' : ''}for ${secs} s.`
        : hl.busyWith
          ? `Busy with ${hl.busyWith} (${secs} s).`
          : 'Answering.',
    );
    if (hl.restarting !== this.restarting) {
      this.restarting = hl.restarting;
      this.restart.disabled = hl.restarting;
      setText(
        this.restartState,
        hl.restarting ? 'Restarting the MIDI service… your ports come back when it is done.' : '',
      );
    }
  }
}
