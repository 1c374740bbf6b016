// What the page shows for the native side's messages, including hostile
// names, malformed messages and a monitor far longer than the screen.

import { test, expect, HELLO, port, tick } from './fixture';

const EMPTY_TICK =
  '{"type":"tick","running":true,"health":{"answering":true,"busyMs":0,"restarting":false,"busyWith":""},"ports":[],"lost":0,"log":[],"devices":[],"notices":[]}';

test('the empty tick and the hello show an empty, running Korvel', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(JSON.parse(EMPTY_TICK));
  await expect(page.getByText('No ports yet')).toBeVisible();
  await expect(page.getByText('Engine running')).toBeVisible();
  await page.getByRole('tab', { name: 'Engine' }).click();
  await expect(page.getByLabel('Most messages per second')).toHaveValue('5000');
  await expect(page.getByRole('switch', { name: 'Flood guard' })).toHaveAttribute('aria-checked', 'true');
  await expect(page.getByRole('switch', { name: 'Start with Windows' })).toHaveAttribute('aria-checked', 'false');
  await page.getByRole('button', { name: 'About' }).click();
  await expect(page.getByRole('dialog', { name: 'About Korvel' })).toContainText('Korvel 1.0.0');
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toBeHidden();
});

test('a port row shows its state and statistics', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  const ch = new Array(16).fill(999999);
  ch[0] = 10;
  ch[9] = 2500;
  await korvel.deliver(
    tick({
      ports: [
        port(1, 'Piano 1', {
          msgs: 123456,
          bytes: 370368,
          notes: 4000,
          blocked: 7,
          dropped: 2,
          rate: 142.4,
          peak: 611,
          lat: 38.2,
          latMax: 1410.7,
          bpm: 120.0,
          ch,
        }),
        port(2, 'Drums', { flood: true }),
        port(3, 'Lights', { live: false, err: 'All 64 ports are in use. Delete one first.' }),
        port(4, 'Spare', { on: false, live: false }),
      ],
    }),
  );
  const piano = page.getByRole('row', { name: /Piano 1/ });
  await expect(piano).toContainText('142/s');
  await expect(piano).toContainText('peak 611');
  // Short of room, a large count is abbreviated; its tooltip has every digit.
  await expect(piano).toContainText('123 k msgs · 4,000 notes · 362 KB');
  await expect(piano.locator('.counts')).toHaveAttribute(
    'title',
    /^123,456 messages, 4,000 notes, 370,368 bytes, 7 blocked, 2 dropped\. /,
  );
  await expect(piano).toContainText('7 blocked · 2 dropped');
  await expect(piano).toContainText('38 µs / 1.41 ms');
  await expect(piano).toContainText('120.0 BPM');
  await expect(piano.getByRole('img', { name: 'Channels seen in the last second: 1' })).toBeVisible();
  await expect(page.getByRole('row', { name: /Drums/ })).toContainText('Flooded');
  await expect(page.getByRole('row', { name: /Lights/ })).toContainText('All 64 ports are in use. Delete one first.');
  await expect(page.getByRole('row', { name: /Spare/ })).toContainText('Off');
  await expect(page.getByRole('switch', { name: 'Spare on' })).toHaveAttribute('aria-checked', 'false');
});

test('names with quotes, markup and characters outside the BMP are text, never markup', async ({ korvel, page }) => {
  const evil = `<img src=x onerror="window.__pwned=1">"Bass" & 'Lead' 🎹𝄞`;
  await korvel.open();
  await korvel.deliver({ ...HELLO, loopMidi: { running: false, ports: [evil] } });
  await korvel.deliver(
    tick({
      ports: [port(1, evil)],
      devices: [{ id: 1000, name: evil, transport: '<b>USB</b>', watch: true, present: true, msgs: 1, rate: 0.0 }],
      log: [[1000, 1, 0, 0x20903c64]],
      notices: [{ kind: 'error', text: evil }],
    }),
  );
  await expect(page.getByRole('button', { name: evil, exact: true })).toHaveText(evil);
  await expect(page.locator('.toast-text')).toHaveText(evil);
  await page.getByRole('tab', { name: 'Monitor' }).click();
  await expect(page.locator('.mon-body .source').first()).toHaveText(evil);
  await page.getByRole('tab', { name: 'Inputs' }).click();
  await expect(page.locator('.dev-name')).toHaveText(evil);
  await page.getByRole('tab', { name: 'Engine' }).click();
  await expect(page.locator('.import .names')).toHaveText(evil);
  expect(await page.locator('main img, .toasts img, b').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});

test('a tick with 1700 entries and 205 lost shows both counts', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  const log = Array.from({ length: 1700 }, (_, i) => [i * 100, 1, 0, 0x20903c64]);
  await korvel.deliver(tick({ ports: [port(1, 'Piano 1')], log, lost: 205 }));
  await page.getByRole('tab', { name: 'Monitor' }).click();
  await expect(page.locator('.mon-foot')).toHaveText('1,700 entries · 205 lost');
  await korvel.deliver(tick({ ports: [port(1, 'Piano 1')], log: [[1, 1, 0, 0x10f80000]], lost: 5 }));
  await expect(page.locator('.mon-foot')).toHaveText('1,701 entries · 210 lost');
});

test('the monitor keeps 20000 entries with a bounded document', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await page.getByRole('tab', { name: 'Monitor' }).click();
  const nodes = () => page.evaluate(() => document.getElementsByTagName('*').length);
  const feed = (ticks: number, from: number) =>
    page.evaluate(
      ({ ticks, from }) => {
        const deliver = (window as unknown as { __deliver: (d: unknown) => void }).__deliver;
        for (let t = 0; t < ticks; t++) {
          const log = [];
          for (let i = 0; i < 1500; i++)
            log.push([(from + t) * 33000 + i, 1, i % 2, (0x20900000 | ((i % 128) << 8) | 1) >>> 0]);
          deliver({
            type: 'tick',
            running: true,
            health: { answering: true, busyMs: 0, restarting: false, busyWith: '' },
            ports: [{ id: 1, name: 'P' }],
            lost: 0,
            log,
            devices: [],
            notices: [],
          });
        }
      },
      { ticks, from },
    );
  await feed(2, 0);
  const early = await nodes();
  await feed(20, 2);
  await expect(page.locator('.mon-foot')).toContainText('20,000 entries · 0 lost · 13,000 older ones let go');
  expect(await nodes()).toBeLessThanOrEqual(early + 2);
  expect(await page.locator('.mon-body .mon-row').count()).toBeLessThan(60);
  // The newest entry is on screen, since the view follows the end.
  await expect(page.locator('.mon-body .mon-row .time').last()).toHaveText('00:00.694');
});

test('malformed messages are ignored and the page keeps working', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  for (const bad of [
    'not json {',
    '[1,2]',
    42,
    null,
    { type: 'tock' },
    { type: 'tick' },
    { noType: true },
    {
      type: 'tick',
      ports: [null, 5, { name: 'no id' }, { id: 'x' }],
      log: 'x',
      devices: {},
      notices: [1, null],
      health: 7,
    },
    {
      type: 'tick',
      ports: [{ id: 9, name: 5, ch: 'x', f: null, joins: [null, 'a'] }],
      log: [[1], 'x', [1, 2, 3, 'w']],
    },
    { type: 'hello', guard: 'x', loopMidi: null, ui: '][' },
  ]) {
    await korvel.deliver(bad);
  }
  await korvel.deliver(tick({ ports: [port(1, 'Still here')] }));
  await expect(page.getByRole('button', { name: 'Still here', exact: true })).toBeVisible();
  await expect(page.getByRole('row', { name: /Still here/ })).toBeVisible();
});

test('unknown or malformed stored page state is ignored', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver({
    ...HELLO,
    ui: {
      view: 'nonsense',
      chart: 'yes',
      columns: { spark: 3, counters: false },
      monitor: { port: 'x', kinds: 'all', text: 5 },
      extra: { a: 1 },
    },
  });
  await korvel.deliver(tick({ ports: [port(1, 'Piano 1')] }));
  await expect(page.getByRole('tab', { name: 'Ports' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByRole('button', { name: 'Chart' })).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByRole('row', { name: /Piano 1/ }).locator('.c6')).toBeHidden();
  await expect(page.getByRole('row', { name: /Piano 1/ }).locator('.c9')).toBeVisible();
});

test.describe('notices', () => {
  test('ok fades, errors stay until dismissed, other kinds show too', async ({ korvel, page }) => {
    await page.clock.install();
    await korvel.open();
    await korvel.deliver({ ...HELLO, running: false, error: 'The port engine stopped.' });
    await korvel.deliver(
      tick({
        notices: [
          { kind: 'ok', text: 'Saved the monitor to C:\\Users\\a\\m.txt' },
          { kind: 'error', text: "Couldn't save the file." },
          { kind: 'hello', text: '' },
          { kind: 'news', text: 'Something else' },
        ],
      }),
    );
    await expect(page.locator('.toast')).toHaveCount(4);
    await expect(page.getByText('The port engine is running again.')).toBeVisible();
    await page.clock.runFor(10000);
    await expect(page.locator('.toast')).toHaveCount(1);
    await expect(page.locator('.toast.error')).toHaveText(/Couldn't save the file\./);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await expect(page.locator('.toast')).toHaveCount(0);

    // With the engine running already, the empty hello notice only fetches
    // the new hello (the machine's addresses for the network): no toast.
    await korvel.clear();
    await korvel.deliver(tick({ notices: [{ kind: 'hello', text: '' }] }));
    const askedForHello = async () =>
      (await korvel.posted()).some((p) => typeof p === 'string' && JSON.parse(p).cmd === 'ready');
    await expect.poll(askedForHello).toBe(true);
    await expect(page.locator('.toast')).toHaveCount(0);
  });

  test('a refused add shows the exact text where the user typed, and keeps the name', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(tick({ ports: [port(1, 'Piano 1')] }));
    const box = page.getByLabel('New port name');
    await box.fill('piano 1');
    await box.press('Enter');
    await korvel.deliver(
      tick({
        ports: [port(1, 'Piano 1')],
        notices: [{ kind: 'error', text: 'There is already a port called "Piano 1".' }],
      }),
    );
    await expect(page.locator('.toolbar .field-error')).toHaveText('There is already a port called "Piano 1".');
    await expect(box).toHaveValue('piano 1');
    await expect(page.locator('.toast')).toHaveCount(0);
    await box.fill('Piano 2');
    await box.press('Enter');
    await korvel.deliver(tick({ ports: [port(1, 'Piano 1'), port(2, 'Piano 2')] }));
    await expect(box).toHaveValue('');
  });

  test('a refused rename shows the text beside the name', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(tick({ ports: [port(1, 'Piano 1')] }));
    await page.getByRole('button', { name: 'Piano 1', exact: true }).click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Enter');
    await korvel.deliver(
      tick({ ports: [port(1, 'Piano 1')], notices: [{ kind: 'error', text: 'Give the port a name.' }] }),
    );
    await expect(page.getByRole('row', { name: /Piano 1/ }).locator('.field-error')).toHaveText(
      'Give the port a name.',
    );
    await page.keyboard.type('Keys');
    await page.keyboard.press('Enter');
    await korvel.deliver(tick({ ports: [port(1, 'Keys')] }));
    await expect(page.getByRole('button', { name: 'Keys', exact: true })).toBeVisible();
    await expect(page.getByRole('textbox', { name: /New name/ })).toHaveCount(0);
  });
});

test.describe('engine and health', () => {
  test('not answering and restarting are shown', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(
      tick({ health: { answering: false, busyMs: 7200, restarting: true, busyWith: 'opening "Piano 1"' } }),
    );
    await expect(page.locator('.banner')).toHaveText(
      `Korvel's port engine isn't answering: busy with opening "Piano 1" for 7 s.`,
    );
    await page.getByRole('tab', { name: 'Engine' }).click();
    await expect(page.getByRole('button', { name: 'Restart the MIDI service' })).toBeDisabled();
    await expect(page.getByText('Restarting the MIDI service…')).toBeVisible();
    await korvel.deliver(tick());
    await expect(page.locator('.banner')).toBeHidden();
    await expect(page.getByRole('button', { name: 'Restart the MIDI service' })).toBeEnabled();
  });

  test('the clamped maximum rate from the hello replaces what was typed, with the reason', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await page.getByRole('tab', { name: 'Engine' }).click();
    const box = page.getByLabel('Most messages per second');
    // 0 must not read as "nothing typed", which would leave it in the box.
    for (const typed of ['0', '50']) {
      await box.fill(typed);
      await box.press('Enter');
      await korvel.deliver({ ...HELLO, guard: { ...HELLO.guard, maxRate: 200 } });
      await expect(box).toHaveValue('200');
      await expect(
        page.getByText(`Korvel keeps the rate between 200 and 100,000, so ${typed} was stored as 200.`),
      ).toBeVisible();
    }
  });

  test('a stopped engine shows its start error, retry and the driver link', async ({ korvel, page }) => {
    const error = "The Korvel port driver isn't installed. Install it, then start Korvel again.";
    await korvel.open();
    await korvel.deliver({ ...HELLO, running: false, error });
    await expect(page.getByText('Engine stopped')).toBeVisible();
    await page.getByRole('tab', { name: 'Engine' }).click();
    await expect(page.getByText(error)).toBeVisible();
    await expect(page.getByRole('button', { name: 'Retry' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Get the vdVirtualMIDI driver' })).toBeVisible();
  });
});

test('the views are reachable from the keyboard', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await page.getByRole('tab', { name: 'Ports' }).focus();
  await page.keyboard.press('ArrowRight');
  await expect(page.getByRole('tab', { name: 'Routes' })).toBeFocused();
  await expect(page.getByRole('tabpanel', { name: 'Routes' })).toBeVisible();
  await page.keyboard.press('End');
  await expect(page.getByRole('tab', { name: 'Engine' })).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('ArrowRight');
  await expect(page.getByRole('tab', { name: 'Ports' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByRole('tabpanel', { name: 'Routes' })).toBeHidden();
});

test('rows show new numbers within a few ticks, and rows out of sight catch up when scrolled to', async ({
  korvel,
  page,
}) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  const many = (msgs: number) =>
    tick({ ports: Array.from({ length: 64 }, (_, i) => port(i + 1, `Port ${i + 1}`, { msgs })) });
  await korvel.deliver(many(1));
  const last = page.getByRole('row', { name: /Port 64/ });
  await expect(last).toContainText('1 msgs');
  for (let i = 0; i < 3; i++) await korvel.deliver(many(500));
  await expect(page.getByRole('row', { name: /Port 1\b/ }).first()).toContainText('500 msgs');
  await last.scrollIntoViewIfNeeded();
  await expect(last).toContainText('500 msgs');
});
