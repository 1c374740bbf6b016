// The monitor as a musician uses it: hiding clock and sensing, filtering by
// type and channel, a pause that loses nothing, the time column, the bytes,
// the dump of a system exclusive message, and finding the newest entry again.

import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, tick } from './fixture';

const NOTE = (ch: number, note: number) => (0x20900000 | (ch << 16) | (note << 8) | 100) >>> 0;
const CC = (ch: number) => (0x20b00000 | (ch << 16) | (7 << 8) | 90) >>> 0;
const CLOCK = 0x10f80000,
  SENSE = 0x10fe0000,
  START = 0x10fa0000;
const PORTS = [port(1, 'Keys'), port(2, 'Drums')];
const SYSEX = [
  [0x30167e00, 0x06024300],
  [0x3026001a, 0x00010203],
  [0x30320405, 0],
];

const rows = (page: Page) => page.locator('.mon-body .mon-row');

async function monitor(
  korvel: { open(): Promise<void>; deliver(m: unknown): Promise<void> },
  page: Page,
  log: unknown[],
) {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(tick({ ports: PORTS, log }));
  await page.getByRole('tab', { name: 'Monitor' }).click();
}

test('clock and sensing hide with one click each; types, channels, ports and kinds combine', async ({
  korvel,
  page,
}) => {
  await monitor(korvel, page, [
    [1, 1, 0, CLOCK],
    [2, 1, 0, SENSE],
    [3, 1, 0, NOTE(0, 60)],
    [4, 1, 0, CC(0)],
    [5, 2, 0, NOTE(9, 36)],
    [6, 2, 1, START],
    [7, 2, 0, NOTE(1, 62)],
    [8, 1, 4, CC(9)],
  ]);
  await expect(rows(page)).toHaveCount(8);
  await page.getByRole('button', { name: 'Hide clock' }).click();
  await expect(page.getByRole('button', { name: 'Hide clock' })).toHaveAttribute('aria-pressed', 'true');
  await page.getByRole('button', { name: 'Hide active sensing' }).click();
  await expect(rows(page).locator('.text')).toHaveText([
    'Note on ch 1 C4 (60) vel 100',
    'Control change ch 1 Volume (7) = 90',
    'Note on ch 10 C2 (36) vel 100',
    'Start',
    'Note on ch 2 D4 (62) vel 100',
    'Control change ch 10 Volume (7) = 90',
  ]);
  // Channel 10 off: its note and its controller go, the start (no channel) stays.
  await page.getByRole('button', { name: 'Channels' }).click();
  await page.getByRole('button', { name: 'Channel 10', exact: true }).click();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('button', { name: 'Channels (15 of 16)' })).toBeFocused();
  await expect(rows(page).locator('.text')).toHaveText([
    'Note on ch 1 C4 (60) vel 100',
    'Control change ch 1 Volume (7) = 90',
    'Start',
    'Note on ch 2 D4 (62) vel 100',
  ]);
  // Controllers off, then only Drums, then without the blocked kind.
  await page.getByRole('button', { name: 'Controllers' }).click();
  await expect(rows(page).locator('.text')).toHaveText([
    'Note on ch 1 C4 (60) vel 100',
    'Start',
    'Note on ch 2 D4 (62) vel 100',
  ]);
  await page.getByLabel('Show port or device').selectOption({ label: 'Drums' });
  await expect(rows(page).locator('.text')).toHaveText(['Start', 'Note on ch 2 D4 (62) vel 100']);
  await page.getByLabel('blocked').uncheck();
  await expect(rows(page).locator('.text')).toHaveText(['Note on ch 2 D4 (62) vel 100']);
  await expect(page.locator('.mon-foot')).toHaveText('1 of 8 entries · 0 lost');
  // New entries meet the same filters.
  await korvel.deliver(
    tick({
      ports: PORTS,
      log: [
        [9, 2, 0, NOTE(3, 64)],
        [10, 2, 0, CC(3)],
        [11, 2, 0, CLOCK],
      ],
    }),
  );
  await expect(rows(page).locator('.text')).toHaveText([
    'Note on ch 2 D4 (62) vel 100',
    'Note on ch 4 E4 (64) vel 100',
  ]);

  // All of it is kept with the page's state: the last "ui" the page sends
  // (on a slow machine an earlier one may hold the filters of a moment before).
  const lastSaved = async () =>
    (await korvel.posted())
      .map((m) => JSON.parse(m as string))
      .filter((c) => c.cmd === 'ui')
      .pop()?.state?.monitor;
  await expect.poll(lastSaved).toMatchObject({
    port: 2,
    kinds: [0, 3, 4, 5],
    hideClock: true,
    hideSense: true,
    channels: 0xfdff,
    types: ['notes', 'program', 'bend', 'pressure', 'sysex', 'common', 'realtime'],
  });
});

test('a pause keeps receiving: new entries are counted and shown when it ends', async ({ korvel, page }) => {
  await monitor(korvel, page, [[1, 1, 0, NOTE(0, 60)]]);
  await page.getByRole('button', { name: 'Pause' }).click();
  for (let t = 0; t < 3; t++) {
    await korvel.deliver(
      tick({ ports: PORTS, log: Array.from({ length: 400 }, (_, i) => [10 + t * 400 + i, 1, 0, NOTE(0, 61)]) }),
    );
  }
  await expect(page.getByRole('button', { name: 'Resume (1,200 new)' })).toBeVisible();
  await expect(page.locator('.mon-foot')).toHaveText('1,201 entries · 0 lost · paused, 1,200 new');
  await expect(rows(page).locator('.text')).toHaveText(['Note on ch 1 C4 (60) vel 100']);
  // The count follows the filters: while paused, only what they let through.
  await page.getByRole('button', { name: 'Notes' }).click();
  await expect(page.getByRole('button', { name: 'Resume' })).toBeVisible();
  await page.getByRole('button', { name: 'Notes' }).click();
  await page.getByRole('button', { name: /^Resume/ }).click();
  await expect(rows(page).last().locator('.text')).toHaveText('Note on ch 1 C#4 (61) vel 100');
  await expect(page.locator('.mon-foot')).toHaveText('1,201 entries · 0 lost');
});

test.describe('time column', () => {
  test.use({ timezoneId: 'UTC' });

  test('since start, time of day or since the previous entry, and the export carries the choice', async ({
    korvel,
    page,
  }) => {
    await page.clock.setFixedTime(new Date('2024-05-01T12:00:00.000Z'));
    await monitor(korvel, page, [
      [5_000_000, 1, 0, NOTE(0, 60)],
      [5_010_000, 1, 0, NOTE(0, 62)],
      [5_250_000, 2, 0, CLOCK],
    ]);
    await expect(rows(page).locator('.time')).toHaveText(['00:05.000', '00:05.010', '00:05.250']);
    await page.getByLabel('Time column').selectOption('clock');
    // The newest entry of a tick is taken as just now.
    await expect(rows(page).locator('.time')).toHaveText(['11:59:59.750', '11:59:59.760', '12:00:00.000']);
    await page.getByLabel('Time column').selectOption('delta');
    await expect(rows(page).locator('.time')).toHaveText(['—', '+10.000 ms', '+240.000 ms']);
    // Since the previous entry shown: with the clock hidden, its gap goes too.
    await page.getByLabel('Filter by text').fill('note');
    await expect(rows(page).locator('.time')).toHaveText(['—', '+10.000 ms']);
    await korvel.clear();
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('button', { name: 'As CSV' }).click();
    const [exported] = await korvel.commands();
    expect(exported.text).toBe(
      'since previous,port,kind,message,bytes,words\r\n—,Keys,passed,Note on ch 1 C4 (60) vel 100,90 3C 64,20903C64\r\n' +
        '+10.000 ms,Keys,passed,Note on ch 1 D4 (62) vel 100,90 3E 64,20903E64\r\n',
    );
  });
});

test('bytes beside the message, and a system exclusive opens to its whole dump, saved as .syx', async ({
  korvel,
  page,
}) => {
  await monitor(korvel, page, [[1, 1, 0, NOTE(0, 60)], ...SYSEX.map((w) => [2, 2, 0, ...w])]);
  await expect(page.locator('.mon-head .midi')).toBeHidden();
  await page.getByLabel('Bytes shown').selectOption('midi');
  await expect(rows(page).locator('.midi')).toHaveText(['90 3C 64', 'F0 7E 00 06 02 43 00 00 1A 00 01 02 03 04 05 F7']);
  await expect(rows(page).first().locator('.raw')).toBeHidden();
  await page.getByLabel('Bytes shown').selectOption('both');
  await expect(rows(page).first().locator('.raw')).toHaveText('20903C64');

  // From the keyboard: onto the row, then Enter.
  await page.getByRole('rowgroup', { name: 'Entries, newest last' }).focus();
  await page.keyboard.press('ArrowDown');
  await expect(rows(page).last()).toHaveClass(/current/);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog')).toBeHidden();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const dump = page.getByRole('dialog', { name: 'System exclusive, 16 bytes' });
  await expect(dump).toBeVisible();
  await expect(dump.locator('.hex')).toHaveText('0000  F0 7E 00 06 02 43 00 00 1A 00 01 02 03 04 05 F7');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    dump.getByRole('button', { name: 'Save as .syx' }).click(),
  ]);
  expect(download.suggestedFilename()).toBe('Drums sysex.syx');
  const chunks: Buffer[] = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk as Buffer);
  expect([...Buffer.concat(chunks)]).toEqual([
    0xf0, 0x7e, 0x00, 0x06, 0x02, 0x43, 0x00, 0x00, 0x1a, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xf7,
  ]);
  await page.keyboard.press('Escape');
  await expect(dump).toBeHidden();
  await expect(page.getByRole('rowgroup', { name: 'Entries, newest last' })).toBeFocused();
  // The .syx is the page's own download, not the text export.
  expect((await korvel.commands()).filter((c) => c.cmd === 'export')).toEqual([]);
});

test("each message type has its colour, the same as its button's", async ({ korvel, page }) => {
  await monitor(korvel, page, [
    [1, 1, 0, NOTE(0, 60)],
    [2, 1, 0, CC(0)],
    [3, 1, 0, 0x20c00500],
    [4, 1, 0, 0x20e00040],
    [5, 1, 0, 0x20d04000],
    [6, 1, 0, 0x30047e7f, 0x06010000],
    [7, 1, 0, 0x10f21020],
    [8, 1, 0, CLOCK],
  ]);
  const types = await rows(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-type')));
  expect(types).toEqual(['notes', 'cc', 'program', 'bend', 'pressure', 'sysex', 'common', 'realtime']);
  const colours = await rows(page)
    .locator('.text')
    .evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
  expect(new Set(colours).size).toBe(8);
  const chips = await page.locator('.chip').evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
  expect(chips).toEqual(colours);
});

test('scrolled up, a button jumps back to the newest entry', async ({ korvel, page }) => {
  await monitor(
    korvel,
    page,
    Array.from({ length: 300 }, (_, i) => [i, 1, 0, NOTE(0, i % 128)]),
  );
  const jump = page.getByRole('button', { name: 'Jump to latest' });
  await expect(jump).toBeHidden();
  await page.locator('.mon-viewport').evaluate((v) => (v.scrollTop = 0));
  await expect(jump).toBeVisible();
  // Scrolled up, new entries do not move the view.
  await korvel.deliver(tick({ ports: PORTS, log: [[400, 2, 0, CLOCK]] }));
  await expect(rows(page).first().locator('.time')).toHaveText('00:00.000');
  await jump.click();
  await expect(jump).toBeHidden();
  await expect(rows(page).last().locator('.text')).toHaveText('Clock');
});
