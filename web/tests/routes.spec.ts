// Copies in sight: the Routes grid, and the copies and filters each row of
// the Ports view shows.

import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, tick } from './fixture';

const row = (page: Page, name: string) => page.getByRole('row', { name: new RegExp('^Move ' + name + ' \\(') });
const cell = (page: Page, from: string, to: string) =>
  page.getByRole('button', { name: `Copy ${from} into ${to}`, exact: true });

const STUDIO = tick({
  ports: [
    port(1, 'Loop A', { joins: [2, 3] }),
    port(2, 'Drums', { f: { clock: true, sense: false, sysex: true, channels: 0xfdff } }),
    port(3, 'Synth Bus'),
  ],
});

test('a row shows its copies out and in, each a link to that port, and says where copies are counted', async ({
  korvel,
  page,
}) => {
  await page.setViewportSize({ width: 1180, height: 500 });
  await korvel.open();
  await korvel.deliver(HELLO);
  const many = [
    ...STUDIO.ports,
    ...Array.from({ length: 20 }, (_, i) => port(10 + i, `Spare ${i + 1}`)),
    port(40, 'Far Away', { joins: [1] }),
  ];
  await korvel.deliver({ ...STUDIO, ports: many });
  const loop = row(page, 'Loop A');
  await expect(loop.locator('.copies.out')).toHaveText('→ Copies into Drums, Synth Bus');
  await expect(loop.locator('.copies.in')).toHaveText('← Copies from Far Away (counted at source)');
  await expect(row(page, 'Drums').locator('.copies.in')).toHaveText('← Copies from Loop A (counted at source)');
  await expect(row(page, 'Drums').locator('.copies.in')).toHaveAttribute(
    'title',
    /counted at their source, not in Drums's counters/,
  );
  await expect(row(page, 'Synth Bus').locator('.copies.out')).toHaveCount(0);

  // The link brings the port far down the list into sight, selected, with the focus on it.
  await loop.getByRole('button', { name: 'Go to Far Away' }).click();
  await expect(row(page, 'Far Away')).toBeInViewport();
  await expect(row(page, 'Far Away')).toHaveClass(/selected/);
  await expect(page.getByRole('button', { name: 'Far Away', exact: true })).toBeFocused();
  // And from the Routes view's neighbour, back to the Ports view.
  await page.getByRole('tab', { name: 'Monitor' }).click();
  await expect(page.getByRole('tabpanel', { name: 'Monitor' })).toBeVisible();
  await page.getByRole('tab', { name: 'Ports' }).click();
  await row(page, 'Far Away').getByRole('button', { name: 'Go to Loop A' }).click();
  await expect(row(page, 'Loop A')).toBeInViewport();
});

test('a row shows its active filters as badges that say what they remove', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(STUDIO);
  const badges = row(page, 'Drums').locator('.badge.filter');
  await expect(badges).toHaveText(['no clock', 'no sysex', 'ch 1–9, 11–16']);
  await expect(badges.nth(2)).toHaveAttribute(
    'title',
    'Lets through channels 1–9, 11–16 only; removes channel messages on 10.',
  );
  await expect(row(page, 'Loop A').locator('.badge.filter')).toHaveCount(0);
  // A change in the panel shows at once, before the tick confirms it.
  await row(page, 'Loop A').getByRole('button', { name: 'Settings of Loop A' }).click();
  await row(page, 'Loop A').getByLabel('Active sensing').check();
  await expect(row(page, 'Loop A').locator('.badge.filter')).toHaveText(['no sensing']);
});

test.describe('the Routes view', () => {
  test('shows every copy and switches one by click and by keyboard', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(STUDIO);
    await page.getByRole('tab', { name: 'Routes' }).click();
    await expect(cell(page, 'Loop A', 'Drums')).toHaveAttribute('aria-pressed', 'true');
    await expect(cell(page, 'Loop A', 'Synth Bus')).toHaveAttribute('aria-pressed', 'true');
    await expect(cell(page, 'Drums', 'Loop A')).toHaveAttribute('aria-pressed', 'false');
    await expect(cell(page, 'Drums', 'Drums')).toHaveCount(0);
    await korvel.clear();

    await cell(page, 'Drums', 'Synth Bus').click();
    await expect(cell(page, 'Drums', 'Synth Bus')).toHaveAttribute('aria-pressed', 'true');
    // The grid is one Tab stop; the arrows move in it, skipping a port's own cell.
    await page.getByLabel('Find a port by name').focus();
    await page.keyboard.press('Tab');
    await expect(cell(page, 'Loop A', 'Drums')).toBeFocused();
    await page.keyboard.press('ArrowDown');
    await expect(cell(page, 'Drums', 'Synth Bus')).toBeFocused();
    await page.keyboard.press('ArrowLeft');
    await expect(cell(page, 'Drums', 'Loop A')).toBeFocused();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await expect(cell(page, 'Synth Bus', 'Drums')).toBeFocused();
    await page.keyboard.press('Enter');
    expect(await korvel.commands()).toEqual([
      { cmd: 'join', id: 2, to: 3, on: true },
      { cmd: 'join', id: 2, to: 1, on: true },
      { cmd: 'join', id: 3, to: 2, on: true },
    ]);
    // A tick that still shows the old copies does not undo the switch at once;
    // one that shows it done keeps it.
    await korvel.deliver(STUDIO);
    await expect(cell(page, 'Drums', 'Loop A')).toHaveAttribute('aria-pressed', 'true');
    await korvel.clear();
    await cell(page, 'Loop A', 'Drums').click();
    expect(await korvel.commands()).toEqual([{ cmd: 'join', id: 1, to: 2, on: false }]);
  });

  test('with 64 ports: headers stay in sight and a search narrows the rows', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(
      tick({
        ports: Array.from({ length: 64 }, (_, i) => port(i + 1, `Port ${i + 1}`, { joins: i === 63 ? [1] : [] })),
      }),
    );
    await page.getByRole('tab', { name: 'Routes' }).click();
    await expect(page.getByRole('status').filter({ hasText: '64 ports' })).toBeVisible();
    const corner = await page.locator('.routes .corner').boundingBox();
    const last = cell(page, 'Port 64', 'Port 1');
    await last.scrollIntoViewIfNeeded();
    await expect(last).toHaveAttribute('aria-pressed', 'true');
    // Scrolled down to the last row: the column heads are where they were.
    expect(await page.locator('.routes .corner').boundingBox()).toEqual(corner);
    await expect(page.getByRole('columnheader', { name: 'Port 1', exact: true })).toBeInViewport();
    // Scrolled right to the last column: the row heads too.
    await cell(page, 'Port 2', 'Port 64').scrollIntoViewIfNeeded();
    await expect(page.getByRole('rowheader', { name: 'Port 2', exact: true })).toBeInViewport();

    await page.getByLabel('Find a port by name').fill('port 6');
    await expect(page.getByRole('status').filter({ hasText: 'of 64 ports' })).toHaveText('6 of 64 ports');
    await expect(page.getByRole('rowheader')).toHaveText([
      'Port 6',
      'Port 60',
      'Port 61',
      'Port 62',
      'Port 63',
      'Port 64',
    ]);
    await expect(page.locator('.col-head.match')).toHaveCount(6);
    await expect(page.getByRole('columnheader', { name: 'Port 6', exact: true })).toBeInViewport();
    // The Tab stop moves to a row that is still shown.
    await page.keyboard.press('Tab');
    await expect(cell(page, 'Port 6', 'Port 2')).toBeFocused();
  });

  test('says what to do with fewer than two ports', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(tick({ ports: [port(1, 'Alone')] }));
    await page.getByRole('tab', { name: 'Routes' }).click();
    await expect(page.getByText('add a second port')).toBeVisible();
    await expect(page.getByRole('grid')).toBeHidden();
  });
});
