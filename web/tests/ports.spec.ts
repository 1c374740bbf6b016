// The Ports view's smaller promises: menus and panels that close, names that
// fit, figures that never clip, floods that are told, a panic that silences
// without flooding the host, and a reload that keeps the last minute.

import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, serveDist, tick } from './fixture';

/** Where the tests that stop the page's clock start it. */
const START = Date.UTC(2024, 0, 1);
const row = (page: Page, name: string) => page.getByRole('row', { name: new RegExp('^Move ' + name + ' \\(') });
const STUDIO = tick({ ports: [port(1, 'Loop A'), port(2, 'Drums'), port(3, 'Off', { live: false })] });

async function studio(korvel: { open(): Promise<void>; deliver(m: unknown): Promise<void> }, t: object = STUDIO) {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(t);
}

test('menus close on Escape, on a click outside, once a choice is made and when the view changes', async ({
  korvel,
  page,
}) => {
  await studio(korvel);
  const columns = page.getByRole('button', { name: 'Columns' });
  const box = page.getByRole('group', { name: 'Columns shown' });
  await columns.click();
  await expect(box).toBeVisible();
  await expect(columns).toHaveAttribute('aria-expanded', 'true');
  await page.keyboard.press('Escape');
  await expect(box).toBeHidden();
  await expect(columns).toBeFocused();
  await columns.click();
  await page.locator('.port-scroll').click({ position: { x: 400, y: 300 } });
  await expect(box).toBeHidden();
  await columns.click();
  await box.getByLabel('Tempo').uncheck();
  await expect(box).toBeHidden();
  await expect(row(page, 'Loop A').locator('.c8')).toBeHidden();

  await page.getByRole('tab', { name: 'Monitor' }).click();
  const exportBox = page.getByRole('group', { name: 'Export the shown entries' });
  await page.getByRole('button', { name: 'Export' }).click();
  await expect(exportBox).toBeVisible();
  await page.getByRole('tab', { name: 'Inputs' }).click();
  await page.getByRole('tab', { name: 'Monitor' }).click();
  await expect(exportBox).toBeHidden();
  await page.getByRole('button', { name: 'Export' }).click();
  await exportBox.getByRole('button', { name: 'As text' }).click();
  await expect(exportBox).toBeHidden();
});

test("a port's panel is named after the port and closes on Escape", async ({ korvel, page }) => {
  await studio(korvel);
  const settings = page.getByRole('button', { name: 'Settings of Drums' });
  await settings.click();
  await expect(settings).toHaveAttribute('aria-expanded', 'true');
  await row(page, 'Drums').getByLabel('Active sensing').focus();
  await page.keyboard.press('Escape');
  await expect(row(page, 'Drums').getByLabel('Active sensing')).toBeHidden();
  await expect(settings).toHaveAttribute('aria-expanded', 'false');
  await expect(settings).toBeFocused();
  await korvel.deliver(tick({ ports: [port(1, 'Loop A'), port(2, 'Beats')] }));
  await expect(page.getByRole('button', { name: 'Settings of Beats' })).toBeVisible();
});

test('the name boxes take 31 units, count them near the end, and the row shows a long name whole in its tooltip', async ({
  korvel,
  page,
}) => {
  const long = 'A very long port name, cut here';
  expect(long.length).toBe(31);
  await studio(korvel, tick({ ports: [port(1, long)] }));
  await expect(page.getByRole('button', { name: long, exact: true })).toHaveAttribute('title', long);
  const add = page.getByLabel('New port name');
  await expect(add).toHaveAttribute('maxlength', '31');
  await add.fill('Short');
  await expect(page.locator('#add-count')).toBeHidden();
  await add.pressSequentially('x'.repeat(30));
  await expect(add).toHaveValue('Short' + 'x'.repeat(26));
  await expect(page.locator('#add-count')).toHaveText('31/31');
  // Characters outside the first plane take two units, as in Korvel's names.
  await add.fill('');
  await add.pressSequentially('🎹'.repeat(13));
  await expect(page.locator('#add-count')).toHaveText('26/31');

  await page.getByRole('button', { name: long, exact: true }).click();
  const rename = page.getByRole('textbox', { name: 'New name for ' + long });
  await expect(rename).toHaveAttribute('maxlength', '31');
  await expect(page.locator('#rename-count-1')).toHaveText('31/31');
});

test.describe('figures never clip', () => {
  const huge = port(1, 'Huge', {
    msgs: 9_876_543_210,
    bytes: 999_999_999_999,
    notes: 8_765_432_109,
    blocked: 7_654_321_098,
    dropped: 6_543_210_987,
    rate: 99_999.9,
    peak: 99_999,
    lat: 999.4,
    latMax: 987_654,
    bpm: 299.9,
  });
  const seven = port(2, 'Seven', {
    msgs: 9_876_543,
    bytes: 9_876_543,
    notes: 8_765_432,
    blocked: 7_654_321,
    dropped: 6_543_210,
    rate: 4321,
    peak: 9876,
    lat: 45,
    latMax: 9_870,
  });
  for (const width of [1180, 1920]) {
    test(`at ${width} px`, async ({ korvel, page }) => {
      await page.setViewportSize({ width, height: 700 });
      await studio(korvel, tick({ ports: [huge, seven] }));
      await expect(row(page, 'Huge')).toContainText('peak');
      const clipped = await page.locator('.port-list .port-row').evaluateAll((rows) => {
        const out: string[] = [];
        for (const r of rows) {
          for (const el of r.querySelectorAll<HTMLElement>(
            '.rate-value, .peak-value, .counts > span, .c7 > span, .c8 > span, .state > *',
          )) {
            const cell = el.closest<HTMLElement>('[role=cell]')!;
            if (getComputedStyle(cell).display === 'none') continue;
            const box = el.getBoundingClientRect(),
              bounds = cell.getBoundingClientRect();
            if (el.scrollWidth > el.clientWidth + 1 || box.right > bounds.right + 0.5)
              out.push(`${el.textContent} (${el.scrollWidth} in ${el.clientWidth})`);
          }
        }
        return out;
      });
      expect(clipped).toEqual([]);
      // Every digit where there is room, up to ten million.
      await expect(row(page, 'Seven')).toContainText(width >= 1500 ? '9,876,543 msgs' : '9.88 M msgs');
    });
  }
});

test('a flood on a port out of sight is told once, and the toast goes with the flood', async ({ korvel, page }) => {
  await page.setViewportSize({ width: 1180, height: 500 });
  const ports = (flood: number[]) =>
    tick({
      ports: Array.from({ length: 30 }, (_, i) => port(i + 1, `Port ${i + 1}`, { flood: flood.includes(i + 1) })),
    });
  await studio(korvel, ports([]));
  await expect(row(page, 'Port 30')).not.toBeInViewport();
  // Seen on screen: no toast. Out of sight: one, however many ticks say it.
  for (let i = 0; i < 3; i++) await korvel.deliver(ports([1, 30]));
  const toast = page.locator('.toast', { hasText: 'flooded' });
  await expect(toast).toHaveCount(1);
  await expect(toast).toContainText('“Port 30” is flooded');
  await korvel.deliver(ports([1]));
  await expect(toast).toHaveCount(0);
  await korvel.deliver(ports([1, 30]));
  await expect(toast).toHaveCount(1);
  await toast.getByRole('button', { name: 'Show' }).click();
  await expect(row(page, 'Port 30')).toBeInViewport();
  await expect(row(page, 'Port 30')).toHaveClass(/selected/);
  // Another view counts as out of sight too.
  await page.getByRole('tab', { name: 'Monitor' }).click();
  await korvel.deliver(ports([1, 2, 30]));
  await expect(page.locator('.toast', { hasText: '“Port 2” is flooded' })).toHaveCount(1);
});

test.describe('panic', () => {
  test('for one port: the controllers at once, then every note-off, at a pace the host allows', async ({
    korvel,
    page,
  }) => {
    // A stopped clock: only runFor moves it, however slow the machine.
    await page.clock.install({ time: START });
    await studio(korvel);
    await page.clock.pauseAt(START + 60_000);
    await page.getByRole('button', { name: 'Settings of Loop A' }).click();
    await korvel.clear();
    await row(page, 'Loop A').getByRole('button', { name: 'Panic' }).click();
    await page.clock.runFor(1000);
    const second = await korvel.commands();
    // Below the host's 1000 commands a second, with room for the user's own.
    expect(second.length).toBeGreaterThan(600);
    expect(second.length).toBeLessThan(900);
    expect(second.slice(0, 4)).toEqual([
      { cmd: 'send', id: 1, words: [0x20b07800] },
      { cmd: 'send', id: 1, words: [0x20b07b00] },
      { cmd: 'send', id: 1, words: [0x20b17800] },
      { cmd: 'send', id: 1, words: [0x20b17b00] },
    ]);
    expect(second[32]).toEqual({ cmd: 'send', id: 1, words: [0x20800000] });
    await expect(page.locator('.toast', { hasText: /^Silencing “Loop A”… \d+ %/ })).toBeVisible();
    await page.clock.runFor(3000);
    const all = await korvel.commands();
    expect(all.length).toBe(32 + 16 * 128);
    expect(new Set(all.map((c) => (c.words as number[])[0])).size).toBe(all.length);
    await expect(page.locator('.toast.ok')).toContainText('Panic sent to “Loop A”');
  });

  test('for all: only open ports, each once, and Stop ends it', async ({ korvel, page }) => {
    await page.clock.install({ time: START });
    await studio(korvel);
    await page.clock.pauseAt(START + 60_000);
    await korvel.clear();
    await page.locator('.ports-view .toolbar').getByRole('button', { name: 'Panic' }).click();
    await page.clock.runFor(200);
    await page.locator('.ports-view .toolbar').getByRole('button', { name: 'Panic' }).click();
    await page.clock.runFor(200);
    const early = await korvel.commands();
    // Both ports' controllers come before any note-off.
    expect(early.slice(0, 64).map((c) => c.id)).toEqual([...new Array(32).fill(1), ...new Array(32).fill(2)]);
    expect(early.every((c) => c.id !== 3)).toBe(true);
    await page.getByRole('button', { name: 'Stop' }).click();
    const stopped = (await korvel.commands()).length;
    await page.clock.runFor(2000);
    expect((await korvel.commands()).length).toBe(stopped);
    await expect(page.locator('.toast', { hasText: 'Silencing' })).toHaveCount(0);
  });

  test('a port that closes midway gets nothing more', async ({ korvel, page }) => {
    await page.clock.install({ time: START });
    await studio(korvel);
    await page.clock.pauseAt(START + 60_000);
    await page.getByRole('button', { name: 'Settings of Drums' }).click();
    await korvel.clear();
    await row(page, 'Drums').getByRole('button', { name: 'Panic' }).click();
    await page.clock.runFor(100);
    await korvel.deliver(tick({ ports: [port(1, 'Loop A'), port(2, 'Drums', { live: false })] }));
    const before = (await korvel.commands()).length;
    await page.clock.runFor(4000);
    expect((await korvel.commands()).length).toBe(before);
  });
});

test("a reload keeps the view, the sparklines and the chart's minute", async ({ korvel, page }) => {
  // A stopped clock: a reload that takes longer than a sample on a slow
  // machine would otherwise leave a gap, rightly, between the restored
  // samples and the new one.
  await page.clock.install({ time: START });
  await korvel.open();
  await page.clock.pauseAt(START + 60_000);
  await korvel.deliver(HELLO);
  for (let n = 0; n < 40; n++)
    await korvel.deliver(tick({ ports: [port(1, 'Loop A', { rate: 50 + n, msgs: n * 10, lat: 30 })] }));
  const samples = () => page.evaluate(() => sessionStorage.getItem('korvel.session'));
  await page.getByRole('tab', { name: 'Routes' }).click();
  await page.reload();
  await expect(page.getByRole('tablist')).toBeVisible();
  const saved = JSON.parse((await samples())!);
  expect(saved.view).toBe('routes');
  const [id, , rate, lat] = JSON.parse(saved.history).series[0];
  expect(id).toBe(1);
  expect(rate).toEqual([50, 58, 66, 74, 82]);
  // No message had passed at the first sample: a gap.
  expect(lat).toEqual([null, 30, 30, 30, 30]);
  // The view shows before the hello comes, and a hello with another stored view does not undo it.
  await expect(page.getByRole('tab', { name: 'Routes' })).toHaveAttribute('aria-selected', 'true');
  await korvel.deliver({ ...HELLO, ui: { view: 'engine' } });
  await korvel.deliver(tick({ ports: [port(1, 'Loop A', { rate: 90, msgs: 400, lat: 30 })] }));
  await expect(page.getByRole('tab', { name: 'Routes' })).toHaveAttribute('aria-selected', 'true');
  await page.getByRole('tab', { name: 'Ports' }).click();
  // One new sample alone draws no line: one drawn holds the restored ones.
  for (let n = 0; n < 7; n++)
    await korvel.deliver(tick({ ports: [port(1, 'Loop A', { rate: 90, msgs: 400, lat: 30 })] }));
  await expect
    .poll(() =>
      row(page, 'Loop A')
        .locator('canvas.spark')
        .evaluate((c: HTMLCanvasElement) => {
          const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
          let ink = 0;
          for (let i = 3; i < data.length; i += 4) if (data[i]) ink++;
          return ink;
        }),
    )
    .toBeGreaterThan(20);
});

test('an address without its token says so, and where the right one is', async ({ page }) => {
  await serveDist(page, 'http://127.0.0.1:45679');
  let sockets = 0;
  await page.routeWebSocket(/.*/, () => void sockets++);
  await page.goto('http://127.0.0.1:45679/index.html');
  await expect(page.getByRole('heading', { name: "This address lacks Korvel's token" })).toBeVisible();
  await expect(page.getByText('korvel --web', { exact: true })).toBeVisible();
  await expect(page.getByText('Disconnected, reconnecting…')).toHaveCount(0);
  await expect(page.getByText('No ports yet')).toHaveCount(0);
  // The page would have tried at once: it never does without a token.
  expect(sockets).toBe(0);
});
