// Every user action posts exactly its command, as the JSON text of the object.

import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, tick } from './fixture';

/** Where the tests that stop the page's clock start it. */
const START = Date.UTC(2024, 0, 1);
const STUDIO = tick({
  ports: [
    port(1, 'Piano 1'),
    port(2, 'Strings', { joins: [1], f: { clock: true, sense: false, sysex: false, channels: 65535 } }),
    port(3, 'Drums', { flood: true }),
    port(4, 'Lights', { live: false, err: 'Windows refused the port (error 87).' }),
  ],
  devices: [{ id: 1000, name: 'KeyStep', transport: 'USB', watch: false, present: true, msgs: 0, rate: 0.0 }],
  log: [
    [5234567, 1, 0, 546323556],
    [5234600, 1000, 3, 0x10f80000],
  ],
});

// A row's accessible name begins with its handle's label, "Move NAME (position N)".
const row = (page: Page, name: string) => page.getByRole('row', { name: new RegExp('^Move ' + name + ' \\(') });
const openEditor = (page: Page, name: string) =>
  row(page, name)
    .getByRole('button', { name: 'Settings of ' + name })
    .click();
const tab = (page: Page, name: string) => page.getByRole('tab', { name }).click();

const ACTIONS: {
  what: string;
  hello?: object;
  tick?: object;
  act: (page: Page) => Promise<unknown>;
  sent: object[];
}[] = [
  {
    what: 'add a port with Enter',
    act: async (p) => {
      await p.getByLabel('New port name').fill('Bass "Mono" <1>');
      await p.keyboard.press('Enter');
    },
    sent: [{ cmd: 'add', name: 'Bass "Mono" <1>' }],
  },
  {
    what: 'rename in place',
    act: async (p) => {
      await p.getByRole('button', { name: 'Piano 1', exact: true }).click();
      await p.keyboard.press('ControlOrMeta+a');
      await p.keyboard.type('Keys');
      await p.keyboard.press('Enter');
    },
    sent: [{ cmd: 'rename', id: 1, name: 'Keys' }],
  },
  {
    what: 'rename cancelled with Escape sends nothing',
    act: async (p) => {
      await p.getByRole('button', { name: 'Piano 1', exact: true }).click();
      await p.keyboard.type('x');
      await p.keyboard.press('Escape');
    },
    sent: [],
  },
  {
    what: 'switch a port off',
    act: (p) => p.getByRole('switch', { name: 'Piano 1 on' }).click(),
    sent: [{ cmd: 'enable', id: 1, on: false }],
  },
  {
    what: 'filter clock and transport',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByLabel('Clock and transport').check();
    },
    sent: [{ cmd: 'filters', id: 1, clock: true, sense: false, sysex: false, channels: 65535 }],
  },
  {
    what: 'filter system exclusive keeps the other filters',
    act: async (p) => {
      await openEditor(p, 'Strings');
      await p.getByLabel('System exclusive').check();
    },
    sent: [{ cmd: 'filters', id: 2, clock: true, sense: false, sysex: true, channels: 65535 }],
  },
  {
    what: 'let channel 2 no longer through',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByRole('button', { name: 'Channel 2', exact: true }).click();
    },
    sent: [{ cmd: 'filters', id: 1, clock: false, sense: false, sysex: false, channels: 65533 }],
  },
  {
    what: 'a second filter change before the next tick keeps the first',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByLabel('Clock and transport').check();
      await p.getByRole('button', { name: 'Channel 2', exact: true }).click();
    },
    sent: [
      { cmd: 'filters', id: 1, clock: true, sense: false, sysex: false, channels: 65535 },
      { cmd: 'filters', id: 1, clock: true, sense: false, sysex: false, channels: 65533 },
    ],
  },
  {
    what: 'no channel through',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByRole('button', { name: 'None' }).click();
    },
    sent: [{ cmd: 'filters', id: 1, clock: false, sense: false, sysex: false, channels: 0 }],
  },
  {
    what: 'join into another port',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByRole('group', { name: 'Copy to ports' }).getByLabel('Strings').check();
    },
    sent: [{ cmd: 'join', id: 1, to: 2, on: true }],
  },
  {
    what: 'end a join',
    act: async (p) => {
      await openEditor(p, 'Strings');
      await p.getByRole('group', { name: 'Copy to ports' }).getByLabel('Piano 1').uncheck();
    },
    sent: [{ cmd: 'join', id: 2, to: 1, on: false }],
  },
  {
    what: 'reset counters',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByRole('button', { name: 'Reset counters' }).click();
    },
    sent: [{ cmd: 'reset', id: 1 }],
  },
  {
    what: 'test note on and off',
    act: async (p) => {
      await openEditor(p, 'Piano 1');
      await p.getByRole('button', { name: /Send test note/ }).click();
    },
    sent: [
      { cmd: 'send', id: 1, words: [0x20903c64] },
      { cmd: 'send', id: 1, words: [0x20803c00] },
    ],
  },
  {
    what: 'reopen a flooded port',
    act: (p) => row(p, 'Drums').getByRole('button', { name: 'Reopen' }).click(),
    sent: [{ cmd: 'reopen', id: 3 }],
  },
  {
    what: 'try a refused port again',
    act: (p) => row(p, 'Lights').getByRole('button', { name: 'Try again' }).click(),
    sent: [{ cmd: 'reopen', id: 4 }],
  },
  {
    what: 'move down by keyboard',
    act: async (p) => {
      await p.getByRole('button', { name: /^Move Piano 1/ }).focus();
      await p.keyboard.press('ArrowDown');
    },
    sent: [{ cmd: 'move', id: 1, index: 1 }],
  },
  {
    what: 'move up with Alt+Up from the row',
    act: async (p) => {
      await p.getByRole('switch', { name: 'Drums on' }).focus();
      await p.keyboard.press('Alt+ArrowUp');
    },
    sent: [{ cmd: 'move', id: 3, index: 1 }],
  },
  {
    what: 'the first port does not move up',
    act: async (p) => {
      await p.getByRole('button', { name: /^Move Piano 1/ }).focus();
      await p.keyboard.press('ArrowUp');
    },
    sent: [],
  },
  {
    what: 'move by drag and drop',
    act: (p) =>
      p.getByRole('button', { name: /^Move Piano 1/ }).dragTo(row(p, 'Lights'), { targetPosition: { x: 300, y: 40 } }),
    sent: [{ cmd: 'move', id: 1, index: 3 }],
  },
  {
    what: 'watch a hardware input',
    act: async (p) => {
      await tab(p, 'Inputs');
      await p.getByRole('switch', { name: 'Watch KeyStep' }).click();
    },
    sent: [{ cmd: 'watch', id: 1000, on: true }],
  },
  {
    what: 'rescan inputs',
    act: async (p) => {
      await tab(p, 'Inputs');
      await p.getByRole('button', { name: 'Rescan' }).click();
    },
    sent: [{ cmd: 'devices' }],
  },
  {
    what: 'flood guard off',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('switch', { name: 'Flood guard' }).click();
    },
    sent: [{ cmd: 'settings', guard: false }],
  },
  {
    what: 'maximum rate',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByLabel('Most messages per second').fill('8000');
      await p.keyboard.press('Tab');
    },
    sent: [{ cmd: 'settings', maxRate: 8000 }],
  },
  {
    what: 'automatic reopen off',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('switch', { name: /Reopen flooded/ }).click();
    },
    sent: [{ cmd: 'settings', autoReopen: false }],
  },
  {
    what: 'close to tray off',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('switch', { name: /keeps Korvel in the tray/ }).click();
    },
    sent: [{ cmd: 'settings', closeToTray: false }],
  },
  {
    what: 'start with Windows',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('switch', { name: 'Start with Windows' }).click();
    },
    sent: [{ cmd: 'settings', autostart: true }],
  },
  {
    what: 'restart the MIDI service',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: 'Restart the MIDI service' }).click();
    },
    sent: [{ cmd: 'restartService' }],
  },
  {
    what: 'open the Windows MIDI settings',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: 'Windows MIDI settings' }).click();
    },
    sent: [{ cmd: 'midiSettings' }],
  },
  {
    what: 'quit',
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: 'Quit Korvel' }).click();
    },
    sent: [{ cmd: 'quit' }],
  },
  {
    what: 'retry the port engine',
    hello: {
      ...HELLO,
      running: false,
      error: "The Korvel port driver isn't installed. Install it, then start Korvel again.",
    },
    tick: { ...STUDIO, running: false },
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: 'Retry' }).click();
    },
    sent: [{ cmd: 'retry' }],
  },
  {
    what: 'get the driver library',
    hello: { ...HELLO, running: false, error: 'x' },
    tick: { ...STUDIO, running: false },
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: /vdVirtualMIDI/ }).click();
    },
    sent: [{ cmd: 'open', url: HELLO.sdkUrl }],
  },
  {
    what: 'import loopMIDI ports',
    hello: { ...HELLO, loopMidi: { running: false, ports: ['loopMIDI Port'] } },
    act: async (p) => {
      await tab(p, 'Engine');
      await p.getByRole('button', { name: 'Bring it over' }).click();
    },
    sent: [{ cmd: 'import' }],
  },
  {
    what: 'export the monitor as text',
    act: async (p) => {
      await tab(p, 'Monitor');
      await p.getByRole('button', { name: 'Export' }).click();
      await p.getByRole('button', { name: 'As text' }).click();
    },
    sent: [
      {
        cmd: 'export',
        name: 'Korvel monitor.txt',
        text: '00:05.234\tPiano 1\tpassed\tNote on ch 1 C4 (60) vel 100\t90 3C 64\t20903C64\r\n00:05.234\tKeyStep\twatched\tClock\tF8\t10F80000\r\n',
      },
    ],
  },
  {
    what: 'export the filtered monitor as CSV',
    act: async (p) => {
      await tab(p, 'Monitor');
      await p.getByLabel('watched').uncheck();
      await p.getByRole('button', { name: 'Export' }).click();
      await p.getByRole('button', { name: 'As CSV' }).click();
    },
    sent: [
      {
        cmd: 'export',
        name: 'Korvel monitor.csv',
        text: 'time since start,port,kind,message,bytes,words\r\n00:05.234,Piano 1,passed,Note on ch 1 C4 (60) vel 100,90 3C 64,20903C64\r\n',
      },
    ],
  },
];

test.describe('commands', () => {
  for (const a of ACTIONS) {
    test(a.what, async ({ korvel, page }) => {
      await page.clock.install();
      await korvel.open();
      await korvel.deliver(a.hello ?? HELLO);
      await korvel.deliver(a.tick ?? STUDIO);
      await korvel.clear();
      await a.act(page);
      // What an action sends later (a rename's finish, the test note's off)
      // is on the page's timers: a second of them is run at once.
      await page.clock.runFor(1000);
      const posted = await korvel.posted();
      for (const m of posted) expect(typeof m).toBe('string');
      expect(await korvel.commands()).toEqual(a.sent);
    });
  }

  test('"ready" is posted on load, as a string', async ({ korvel }) => {
    await korvel.open();
    expect(await korvel.posted()).toEqual(['{"cmd":"ready"}']);
  });

  test('remove waits out the undo toast: ten seconds, or until it is dismissed; undo sends nothing', async ({
    korvel,
    page,
  }) => {
    // A stopped clock: only runFor moves it, however slow the machine.
    await page.clock.install({ time: START });
    await korvel.open();
    await page.clock.pauseAt(START + 60_000);
    await korvel.deliver(HELLO);
    await korvel.deliver(STUDIO);
    await openEditor(page, 'Piano 1');
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.clock.runFor(9000);
    await expect(page.locator('.toast', { hasText: 'Removing “Piano 1”' })).toBeVisible();
    expect(await korvel.commands()).toEqual([]);
    await page.clock.runFor(1500);
    expect(await korvel.commands()).toEqual([{ cmd: 'remove', id: 1 }]);
    await expect(page.locator('.toast')).toHaveCount(0);

    await korvel.clear();
    await korvel.deliver({ ...STUDIO, ports: STUDIO.ports.slice(1) });
    await expect(row(page, 'Piano 1')).toHaveCount(0);
    await openEditor(page, 'Strings');
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByRole('button', { name: 'Undo' }).click();
    await page.clock.runFor(12000);
    expect(await korvel.commands()).toEqual([]);

    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.locator('.toast', { hasText: 'Removing “Strings”' }).getByRole('button', { name: 'Dismiss' }).click();
    expect(await korvel.commands()).toEqual([{ cmd: 'remove', id: 2 }]);

    // A page that goes away within the undo time still removes the port.
    await korvel.clear();
    await korvel.deliver({ ...STUDIO, ports: STUDIO.ports.slice(2) });
    await expect(row(page, 'Strings')).toHaveCount(0);
    await openEditor(page, 'Drums');
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
    expect(await korvel.commands()).toEqual([{ cmd: 'remove', id: 3 }]);
    await page.clock.runFor(12000);
    expect(await korvel.commands()).toEqual([{ cmd: 'remove', id: 3 }]);
  });

  test('the page state is saved with "ui" and restored from the hello', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(STUDIO);
    await tab(page, 'Monitor');
    await page.getByLabel('Filter by text').fill('note');
    await page.getByLabel('Bytes shown').selectOption('both');
    await expect
      .poll(async () => (await korvel.posted()).filter((m) => String(m).startsWith('{"cmd":"ui"')).length)
      .toBeGreaterThan(0);
    const saved = (await korvel.posted())
      .map((m) => JSON.parse(m as string))
      .filter((c) => c.cmd === 'ui')
      .pop();
    expect(saved.state).toMatchObject({ view: 'monitor', monitor: { text: 'note', bytes: 'both' } });

    await page.reload();
    await expect(page.getByRole('tablist')).toBeVisible();
    await korvel.deliver({ ...HELLO, ui: saved.state });
    await expect(page.getByRole('tab', { name: 'Monitor' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByLabel('Filter by text')).toHaveValue('note');
    await expect(page.getByLabel('Bytes shown')).toHaveValue('both');
  });
});
