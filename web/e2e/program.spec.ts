// The page in Chromium against the real headless program: what the user
// does in the page reaches the program, and what the program stores is
// what the page showed.
import { test as base, expect, type Page } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { JackKeyboard, JackServer, jackd } from './jack-server';
import { KorvelProcess } from './korvel-process';
import { DEFAULTS, readHello, type Hello } from '../src/protocol';

const test = base.extend<{ korvel: KorvelProcess }>({
  korvel: async ({}, use) => {
    const korvel = new KorvelProcess();
    await korvel.start();
    await use(korvel);
    await korvel.stop();
    korvel.remove();
  },
});

const rows = (page: Page) => page.locator('.port-list .port-row:not(.port-head)');
// A row's accessible name begins with its handle's label, "Move NAME (position N)".
const row = (page: Page, name: string) => page.getByRole('row', { name: new RegExp('^Move ' + name + ' \\(') });
const shownNames = (page: Page) => rows(page).locator('.name').allTextContents();
const openEditor = (page: Page, name: string) =>
  row(page, name)
    .getByRole('button', { name: 'Settings of ' + name })
    .click();
const tab = (page: Page, name: string) => page.getByRole('tab', { name }).click();

/** Adds a port and, unless told not to, waits until the page shows it. */
async function addPort(page: Page, name: string, appears = true): Promise<void> {
  const box = page.getByLabel('New port name');
  await box.fill(name);
  await box.press('Enter');
  // The box empties once the port is there.
  if (appears) await expect(box).toHaveValue('');
}

/** Counts the hello messages the page receives over its WebSocket. */
function countHellos(page: Page): { count: number } {
  const seen = { count: 0 };
  page.on('websocket', (ws) => {
    ws.on('framereceived', (frame) => {
      if (String(frame.payload).startsWith('{"type":"hello"')) seen.count++;
    });
  });
  return seen;
}

test('ports made, changed and removed in the page are what the program stores', async ({ korvel, page }) => {
  await page.goto(korvel.url);
  for (const name of ['Piano', 'Strings', 'Drums']) await addPort(page, name);
  await expect.poll(() => shownNames(page)).toEqual(['Piano', 'Strings', 'Drums']);

  // Rename in place.
  await page.getByRole('button', { name: 'Piano', exact: true }).click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type('Keys');
  await page.keyboard.press('Enter');
  await expect.poll(() => shownNames(page)).toEqual(['Keys', 'Strings', 'Drums']);

  // Keys copies to Strings and Drums, and drops clock and channel 2.
  await openEditor(page, 'Keys');
  const joins = row(page, 'Keys').getByRole('group', { name: 'Copy to ports' });
  await joins.getByLabel('Strings').check();
  await joins.getByLabel('Drums').check();
  await row(page, 'Keys').getByLabel('Clock and transport').check();
  const channel2 = row(page, 'Keys').getByRole('button', { name: 'Channel 2', exact: true });
  await channel2.click();
  await expect(channel2).toHaveAttribute('aria-pressed', 'false');

  // The guard settings.
  await tab(page, 'Engine');
  await page.getByRole('switch', { name: 'Flood guard' }).click();
  await page.getByLabel('Most messages per second').fill('8000');
  await page.keyboard.press('Tab');
  await page.getByRole('switch', { name: /Reopen flooded/ }).click();
  await expect(page.getByLabel('Most messages per second')).toHaveValue('8000');
  await tab(page, 'Ports');

  // Drums to the top by dragging its handle onto the top half of Keys.
  await page
    .getByRole('button', { name: /^Move Drums/ })
    .dragTo(row(page, 'Keys'), { targetPosition: { x: 300, y: 3 } });
  await expect.poll(() => shownNames(page)).toEqual(['Drums', 'Keys', 'Strings']);

  // The status file follows, about once a second.
  await expect
    .poll(() => korvel.status()?.ports.map((p) => p.name), { timeout: 5000 })
    .toEqual(['Drums', 'Keys', 'Strings']);

  // Remove Strings; dismissing the undo toast sends it at once.
  await openEditor(page, 'Strings');
  await row(page, 'Strings').getByRole('button', { name: 'Remove' }).click();
  await page.locator('.toast', { hasText: 'Removing “Strings”' }).getByRole('button', { name: 'Dismiss' }).click();
  await expect.poll(() => shownNames(page), { timeout: 10000 }).toEqual(['Drums', 'Keys']);
  await expect.poll(() => korvel.status()?.ports.map((p) => p.name), { timeout: 5000 }).toEqual(['Drums', 'Keys']);

  const ids = Object.fromEntries(korvel.status()!.ports.map((p) => [p.name, p.id]));
  await tab(page, 'Engine');
  await page.getByRole('button', { name: 'Quit Korvel' }).click();
  expect(await korvel.waitForExit()).toBe(0);
  await expect(page.getByText('Disconnected, reconnecting…')).toBeVisible();

  const saved = korvel.settings();
  expect(saved.ports.map((p: { name: string }) => p.name)).toEqual(['Drums', 'Keys']);
  const keys = saved.ports[1];
  expect(keys.id).toBe(ids.Keys);
  // The join to the removed port went with it.
  expect(keys.joins).toEqual([ids.Drums]);
  expect(keys.filters).toEqual({ clock: true, sense: false, sysex: false, channels: 65533 });
  expect(saved.ports[0].filters).toEqual({ clock: false, sense: false, sysex: false, channels: 65535 });
  expect(saved.guard).toEqual({ enabled: false, maxRate: 8000, autoReopen: false });
});

test('filters and joins that remain are saved as the page set them', async ({ korvel, page }) => {
  await page.goto(korvel.url);
  for (const name of ['In', 'Out']) await addPort(page, name);
  await expect.poll(() => shownNames(page)).toEqual(['In', 'Out']);
  await openEditor(page, 'In');
  await page.getByRole('group', { name: 'Copy to ports' }).getByLabel('Out').check();
  await page.getByLabel('System exclusive').check();
  await page.getByRole('button', { name: 'Channel 10', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Channel 10', exact: true })).toHaveAttribute('aria-pressed', 'false');
  await page.getByRole('switch', { name: 'Out on' }).click();
  await expect(page.getByRole('switch', { name: 'Out on' })).toHaveAttribute('aria-checked', 'false');

  await tab(page, 'Engine');
  await page.getByRole('button', { name: 'Quit Korvel' }).click();
  expect(await korvel.waitForExit()).toBe(0);
  const saved = korvel.settings();
  const [into, out] = saved.ports;
  expect(into.joins).toEqual([out.id]);
  expect(into.filters).toEqual({ clock: false, sense: false, sysex: true, channels: 0xffff & ~(1 << 9) });
  expect(out.enabled).toBe(false);
  expect(out.filters).toEqual({ clock: false, sense: false, sysex: false, channels: 65535 });
});

test("a refused name shows the program's own notice", async ({ korvel, page }) => {
  await page.goto(korvel.url);
  await addPort(page, 'Twice');
  await expect.poll(() => shownNames(page)).toEqual(['Twice']);
  await addPort(page, 'twice', false);
  await expect(page.getByText('There is already a port called "twice".')).toBeVisible();
  expect(await shownNames(page)).toEqual(['Twice']);
});

// The page's defaults stand in for the program's until the hello comes and
// its limits are what the program keeps a typed rate within: they must be
// the program's own figures.
test("the page's defaults and limits are the program's", async ({ korvel, page }) => {
  const hellos: Hello[] = [];
  page.on('websocket', (ws) => {
    ws.on('framereceived', (frame) => {
      const text = String(frame.payload);
      if (text.startsWith('{"type":"hello"')) hellos.push(readHello(JSON.parse(text)));
    });
  });
  await page.goto(korvel.url);
  await expect.poll(() => hellos.length).toBeGreaterThan(0);
  expect(hellos[0].guard).toEqual(DEFAULTS.guard);
  expect(hellos[0].closeToTray).toBe(DEFAULTS.closeToTray);

  await tab(page, 'Engine');
  const rate = page.getByLabel('Most messages per second');
  for (const [typed, kept] of [
    ['1', DEFAULTS.leastMaxRate],
    ['999999999', DEFAULTS.mostMaxRate],
  ] as const) {
    await rate.fill(typed);
    await page.keyboard.press('Tab');
    await expect(rate).toHaveValue(String(kept));
  }
});

test('a reload gets a fresh hello with the stored settings', async ({ korvel, page }) => {
  const hellos = countHellos(page);
  await page.goto(korvel.url);
  await addPort(page, 'Kept');
  await tab(page, 'Engine');
  await page.getByLabel('Most messages per second').fill('50');
  await page.keyboard.press('Tab');
  // The program clamps the rate and says so in the hello that follows.
  await expect(page.getByLabel('Most messages per second')).toHaveValue('200');
  const before = hellos.count;
  expect(before).toBeGreaterThanOrEqual(2);

  await page.reload();
  await expect.poll(() => hellos.count).toBe(before + 1);
  await expect.poll(() => shownNames(page)).toEqual(['Kept']);
  await tab(page, 'Engine');
  await expect(page.getByLabel('Most messages per second')).toHaveValue('200');
});

test('after the program restarts, the page at its new address is connected again', async ({ korvel, page }) => {
  await page.goto(korvel.url);
  await addPort(page, 'Survivor');
  await expect.poll(() => korvel.status()?.ports.map((p) => p.name), { timeout: 5000 }).toEqual(['Survivor']);
  const port = korvel.port;
  const oldUrl = korvel.url;
  await korvel.stop();
  await expect(page.getByText('Disconnected, reconnecting…')).toBeVisible();

  // Same home, same port; the token is new, so the old address is refused.
  await korvel.start(port);
  expect(korvel.url).not.toBe(oldUrl);
  await page.waitForTimeout(1500);
  await expect(page.getByText('Disconnected, reconnecting…')).toBeVisible();

  await page.goto(korvel.url);
  await page.reload();
  await expect(page.getByText('Disconnected, reconnecting…')).toBeHidden();
  await expect.poll(() => shownNames(page)).toEqual(['Survivor']);
});

/** Runs `body` with a JACK server of the test's own and a Korvel that uses it; both are ended after. */
async function withJack(body: (jack: JackServer, korvel: KorvelProcess) => Promise<void>): Promise<void> {
  test.skip(!jackd(), 'no jackd on this machine');
  const jack = new JackServer();
  await jack.start();
  const korvel = new KorvelProcess(undefined, { ...jack.env, KORVEL_ENGINE: 'jack' });
  try {
    await korvel.start();
    await body(jack, korvel);
  } finally {
    await korvel.stop();
    korvel.remove();
    await jack.stop();
  }
}

base('with a JACK server, a note sent through a port is decoded in the monitor', async ({ page }) => {
  await withJack(async (_jack, korvel) => {
    await expect.poll(() => korvel.status()?.running, { timeout: 10000 }).toBe(true);
    await page.goto(korvel.url);
    await addPort(page, 'Wire');
    await expect.poll(() => korvel.status()?.ports[0]?.live, { timeout: 10000 }).toBe(true);
    await openEditor(page, 'Wire');
    await row(page, 'Wire')
      .getByRole('button', { name: /Send test note/ })
      .click();
    await tab(page, 'Monitor');
    await expect(page.getByText(/Note on ch 1 C4 \(60\) vel 100/).first()).toBeVisible();
  });
});

base('when the JACK server stops and comes back, the header and the Engine view say so', async ({ page }) => {
  const engineView = page.locator('#view-engine');
  const stopped = "The JACK server stopped. Korvel's ports come back when it runs again.";
  await withJack(async (jack, korvel) => {
    await page.goto(korvel.url);
    await addPort(page, 'Kept');
    await expect.poll(() => korvel.status()?.ports[0]?.live, { timeout: 10000 }).toBe(true);
    await expect(page.getByText('Engine running')).toBeVisible();
    await tab(page, 'Engine');
    await expect(engineView.getByText(/^Running \(JACK\)\./)).toBeVisible();
    await expect(
      engineView.getByText(`JACK server “${jack.name}”: 48,000 Hz, 128 frames a cycle (2.7 ms)`),
    ).toBeVisible();
    await expect(engineView.getByText(/Korvel is the client “Korvel-[0-9a-f]{6}”/)).toBeVisible();
    // What Linux has, and no more.
    await expect(page.getByRole('switch', { name: 'Start when I sign in' })).toBeVisible();
    await expect(page.getByRole('switch', { name: 'Start with Windows' })).toHaveCount(0);
    await expect(engineView.getByText('Closing hides to the tray')).toBeHidden();
    await expect(page.getByRole('button', { name: 'Restart the MIDI service' })).toBeHidden();
    await expect(page.getByRole('button', { name: 'Windows MIDI settings' })).toBeHidden();

    await jack.kill();
    await expect(page.getByText('Engine stopped')).toBeVisible();
    await expect(engineView.getByText(/^Not running \(JACK\)/)).toBeVisible();
    await expect(engineView.getByText(stopped)).toBeVisible();
    // It comes back by itself: nothing to retry.
    await expect(page.getByRole('button', { name: 'Retry' })).toBeHidden();

    await jack.start();
    await expect(page.getByText('Engine running')).toBeVisible({ timeout: 15000 });
    await expect(
      page.locator('.toast', { hasText: "The JACK server is running again. Korvel's ports are back." }),
    ).toBeVisible();
    await expect(engineView.getByText(stopped)).toBeHidden();
    await expect.poll(() => korvel.status()?.ports[0]?.live, { timeout: 5000 }).toBe(true);
  });
});

base('a physical JACK output is a hardware input the Inputs view watches, and the watch is kept', async ({ page }) => {
  let keys: JackKeyboard | null = null;
  await withJack(async (jack, korvel) => {
    await expect.poll(() => korvel.status()?.running, { timeout: 10000 }).toBe(true);
    await page.goto(korvel.url);
    await tab(page, 'Inputs');
    keys = await JackKeyboard.plugIn(jack, 'e2e-keys');
    // Listed as it registers, without a rescan.
    const input = page.getByRole('row', { name: /e2e-keys:send/ });
    await expect(input).toContainText('JACK');
    await expect(input).toContainText('Yes');
    const watch = input.getByRole('switch', { name: 'Watch e2e-keys:send' });
    await watch.click();
    await expect(watch).toHaveAttribute('aria-checked', 'true');

    // Notes go in until the watch's connection is in JACK's running graph.
    await tab(page, 'Monitor');
    const note = page.getByText(/Note on ch 1 C4 \(60\) vel 100/);
    await expect
      .poll(
        async () => {
          keys!.send('90 3c 64');
          return note.count();
        },
        { timeout: 10000 },
      )
      .toBeGreaterThan(0);
    await tab(page, 'Inputs');
    await expect
      .poll(async () => Number((await input.locator('.num').first().textContent()) ?? '0'))
      .toBeGreaterThan(0);

    await keys.unplug();
    keys = null;
    await expect(input).toContainText('Unplugged');
    await korvel.stop();
    expect(korvel.settings().watched).toEqual(['e2e-keys:send']);
  }).finally(() => (keys as JackKeyboard | null)?.unplug());
});

base('without a built page the program serves its own small one, which works', async ({ page }) => {
  const empty = mkdtempSync(join(tmpdir(), 'korvel-no-page-'));
  const korvel = new KorvelProcess(empty);
  try {
    await korvel.start();
    await page.goto(korvel.url);
    await expect(page.getByText('its page has not been built')).toBeVisible();
    await expect(page.locator('#state')).toHaveText(/^connected/);
    await page.locator('#cmd').fill('{"cmd":"add","name":"From the small page"}');
    await page.locator('#cmd').press('Enter');
    await expect(page.getByText('From the small page')).toBeVisible();
  } finally {
    await korvel.stop();
    korvel.remove();
    rmSync(empty, { recursive: true, force: true });
  }
});
