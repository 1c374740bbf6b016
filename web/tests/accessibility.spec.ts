// An accessibility audit (axe-core) of every view and of the states that
// add to a view: a port's panel, an open menu, the dump of a system
// exclusive message, a toast with an action, the about box. Every WCAG 2.1
// AA rule, and the best practices and target sizes, must find nothing.

import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, tick } from './fixture';
import { demoHello, demoTick } from './demo';

const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

async function audit(page: Page): Promise<string[]> {
  // Evaluated, not added as a script: the page's policy allows only its own.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const violations = await page.evaluate(async (tags) => {
    const axe = (
      window as unknown as {
        axe: {
          run: (c: Document, o: object) => Promise<{ violations: { id: string; nodes: { target: string[] }[] }[] }>;
        };
      }
    ).axe;
    const r = await axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return r.violations.map(
      (v) =>
        `${v.id}: ${v.nodes
          .map((n) => n.target.join(' '))
          .slice(0, 3)
          .join(' | ')}`,
    );
  }, TAGS);
  return violations;
}

async function studio(korvel: { open(): Promise<void>; deliver(m: unknown): Promise<void> }): Promise<void> {
  await korvel.open();
  await korvel.deliver(demoHello);
  for (let n = 0; n < 12; n++) await korvel.deliver(demoTick(n));
}

const STATES: { what: string; reach: (page: Page) => Promise<unknown> }[] = [
  { what: 'ports', reach: async () => {} },
  {
    what: "ports with a port's panel open",
    reach: (p) => p.getByRole('button', { name: 'Settings of Synth Strings' }).click(),
  },
  { what: 'ports with the Columns menu open', reach: (p) => p.getByRole('button', { name: 'Columns' }).click() },
  {
    what: 'ports with the undo toast of a remove',
    reach: async (p) => {
      await p.getByRole('button', { name: 'Settings of Spare' }).click();
      await p.getByRole('button', { name: 'Remove', exact: true }).click();
    },
  },
  { what: 'routes', reach: (p) => p.getByRole('tab', { name: 'Routes' }).click() },
  // The grid stays built behind the other views: out of reach there.
  {
    what: 'ports after the Routes view',
    reach: async (p) => {
      await p.getByRole('tab', { name: 'Routes' }).click();
      await p.getByRole('tab', { name: 'Ports' }).click();
      await p.keyboard.press('Tab');
      await expect(p.locator('.routes-view :focus')).toHaveCount(0);
      // Nor in the way of a click.
      await p.getByRole('button', { name: 'Settings of Spare' }).click({ timeout: 3000 });
    },
  },
  { what: 'monitor', reach: (p) => p.getByRole('tab', { name: 'Monitor' }).click() },
  {
    what: 'monitor with every column, paused, channels open',
    reach: async (p) => {
      await p.getByRole('tab', { name: 'Monitor' }).click();
      await p.getByLabel('Bytes shown').selectOption('both');
      await p.getByRole('button', { name: 'Pause' }).click();
      await p.getByRole('button', { name: 'Hide clock' }).click();
      await p.getByRole('button', { name: 'Channels' }).click();
    },
  },
  {
    what: 'monitor with a system exclusive dump open',
    reach: async (p) => {
      await p.getByRole('tab', { name: 'Monitor' }).click();
      await p.getByLabel('Filter by text').fill('exclusive');
      await p.locator('.mon-row[data-type=sysex]').last().click();
      await expect(p.getByRole('dialog')).toBeVisible();
    },
  },
  { what: 'inputs', reach: (p) => p.getByRole('tab', { name: 'Inputs' }).click() },
  { what: 'engine', reach: (p) => p.getByRole('tab', { name: 'Engine' }).click() },
  { what: 'the about box', reach: (p) => p.getByRole('button', { name: 'About' }).click() },
];

test.describe('no accessibility violations', () => {
  for (const s of STATES) {
    test(s.what, async ({ korvel, page }) => {
      await studio(korvel);
      await s.reach(page);
      expect(await audit(page)).toEqual([]);
    });
  }

  test('routes with 64 ports, found by name', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(
      tick({
        ports: Array.from({ length: 64 }, (_, i) => port(i + 1, `Port ${i + 1}`, { joins: [((i + 1) % 64) + 1] })),
      }),
    );
    await page.getByRole('tab', { name: 'Routes' }).click();
    await page.getByLabel('Find a port by name').fill('Port 1');
    expect(await audit(page)).toEqual([]);
  });

  test('an empty Korvel', async ({ korvel, page }) => {
    await korvel.open();
    await korvel.deliver(HELLO);
    await korvel.deliver(tick());
    for (const tab of ['Ports', 'Routes', 'Monitor', 'Inputs']) {
      await page.getByRole('tab', { name: tab }).click();
      expect(await audit(page), tab).toEqual([]);
    }
  });
});

// WCAG's non-text contrast, which the audit does not measure: the fill of
// an "on" switch against the "off" one and against what is around it.
function luminance(css: string): number {
  const [r, g, b] = (css.match(/[\d.]+/g) ?? [])
    .slice(0, 3)
    .map(Number)
    .map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a: string, b: string) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

test('on and off differ by at least 3:1 for channel buttons, copy cells and type buttons', async ({ korvel, page }) => {
  await studio(korvel);
  await page.getByRole('button', { name: 'Settings of Synth Strings' }).click();
  const colours = (selector: string, pseudo?: string) =>
    page
      .locator(selector)
      .first()
      .evaluate((el, pseudo) => {
        const style = getComputedStyle(el, pseudo);
        let around = el.parentElement;
        while (around && getComputedStyle(around).backgroundColor === 'rgba(0, 0, 0, 0)') around = around.parentElement;
        return {
          fill: style.backgroundColor,
          around: around ? getComputedStyle(around).backgroundColor : 'rgb(8, 11, 12)',
        };
      }, pseudo);
  const on = await colours('.editor .chan[aria-pressed=true]');
  const off = await colours('.editor .chan[aria-pressed=false]');
  expect(contrast(on.fill, off.fill)).toBeGreaterThanOrEqual(3);
  expect(contrast(on.fill, on.around)).toBeGreaterThanOrEqual(3);

  await page.getByRole('tab', { name: 'Routes' }).click();
  const cellOn = await colours('.route[aria-pressed=true]', '::after');
  const cellOff = await colours('.route[aria-pressed=false]', '::after');
  expect(contrast(cellOn.fill, cellOff.around)).toBeGreaterThanOrEqual(3);

  await page.getByRole('tab', { name: 'Monitor' }).click();
  await page.getByRole('button', { name: /^Notes$/ }).click();
  const chipOn = await colours('.chip[aria-pressed=true] .swatch');
  const chipOff = await colours('.chip[aria-pressed=false] .swatch');
  expect(contrast(chipOn.fill, chipOff.around)).toBeGreaterThanOrEqual(3);
});
