// Pictures of every view at the window's usual size, at its minimum and on
// a large screen, written into build/ for a person to look at.

import { join } from 'node:path';
import { test, expect, HELLO, port, tick } from './fixture';
import { demoHello, demoTick } from './demo';

const OUT = join(__dirname, '..', '..', 'build', 'page', 'screenshots');
const SIZES = [
  { width: 1180, height: 760 },
  { width: 590, height: 380 },
  { width: 1920, height: 1080 },
];

for (const size of SIZES) {
  test(`screenshots at ${size.width}x${size.height}`, async ({ korvel, page }) => {
    await page.setViewportSize(size);
    await korvel.open();
    await korvel.deliver(demoHello);
    // A minute of ticks, so the sparklines and the chart have their shape.
    await page.evaluate(
      ({ ticks }) => {
        const deliver = (window as unknown as { __deliver: (d: unknown) => void }).__deliver;
        for (const t of ticks) deliver(t);
      },
      { ticks: Array.from({ length: 1830 }, (_, n) => demoTick(n, n > 1500)) },
    );
    await expect(page.getByRole('button', { name: 'Piano 1', exact: true })).toBeVisible();
    const name = (v: string) => join(OUT, `${v}-${size.width}x${size.height}.png`);
    await page.screenshot({ path: name('ports') });
    await page.getByRole('button', { name: 'Settings of Synth Strings' }).click();
    await page.screenshot({ path: name('port-editor') });
    for (const [tab, file] of [
      ['Routes', 'routes'],
      ['Monitor', 'monitor'],
      ['Inputs', 'inputs'],
      ['Engine', 'engine'],
    ]) {
      await page.getByRole('tab', { name: tab }).click();
      await korvel.deliver(demoTick(1831));
      await page.screenshot({ path: name(file) });
    }
    await page.getByRole('tab', { name: 'Monitor' }).click();
    for (const close of await page.getByRole('button', { name: 'Dismiss' }).all()) await close.click();
    await page.getByLabel('Bytes shown').selectOption('both');
    await page.getByRole('button', { name: 'Hide clock' }).click();
    await page.getByRole('button', { name: 'Pause' }).click();
    await korvel.deliver(demoTick(1832));
    await page.screenshot({ path: name('monitor-bytes-paused') });
    await page.getByLabel('Filter by text').fill('exclusive');
    await page.locator('.mon-row[data-type=sysex]').last().click();
    await page.screenshot({ path: name('monitor-sysex') });
    await page.keyboard.press('Escape');
  });
}

test('screenshot of the Routes view with 64 ports', async ({ korvel, page }) => {
  const names = ['Piano', 'Strings', 'Drums', 'Bass', 'Lead', 'Pads', 'Clock', 'Lights'];
  const ports = Array.from({ length: 64 }, (_, i) =>
    port(i + 1, `${names[i % 8]} ${Math.floor(i / 8) + 1}`, {
      joins: [((i * 7) % 64) + 1, ((i * 13 + 5) % 64) + 1].filter((to) => to !== i + 1),
    }),
  );
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(tick({ ports }));
  await page.getByRole('tab', { name: 'Routes' }).click();
  await expect(page.getByRole('button', { name: 'Copy Piano 1 into Strings 1' })).toBeVisible();
  await page.screenshot({ path: join(OUT, 'routes-64-1180x760.png') });
  await page.getByLabel('Find a port by name').fill('drums');
  await page.screenshot({ path: join(OUT, 'routes-64-find-1180x760.png') });
});
