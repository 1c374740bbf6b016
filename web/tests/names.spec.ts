// Names from users and other programs may hold bidirectional overrides; each
// is shown isolated, so none can reorder the text shown around it.

import { test, expect, HELLO, port, tick } from './fixture';

const OVERRIDE = '\u202Eevil';

test('every element that shows a name isolates it from its neighbours', async ({ korvel, page }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(
    tick({
      ports: [port(1, 'Piano 1', { joins: [2] }), port(2, 'Strings')],
      devices: [{ id: 1000, name: OVERRIDE, transport: 'USB', watch: true, present: true, msgs: 1, rate: 0.0 }],
      log: [[1000, 1000, 3, 0x20903c64]],
    }),
  );
  const isolated = (locator: ReturnType<typeof page.getByText>) =>
    locator.evaluate((el) => getComputedStyle(el).unicodeBidi);

  await expect(page.getByRole('button', { name: 'Piano 1', exact: true })).toBeVisible();
  expect(await isolated(page.getByRole('button', { name: 'Piano 1', exact: true }))).toBe('isolate');
  await page.getByRole('button', { name: 'Settings of Piano 1' }).click();
  expect(await isolated(page.getByRole('group', { name: 'Copy to ports' }).getByText('Strings'))).toBe('isolate');
  await page.getByRole('tab', { name: 'Inputs' }).click();
  expect(await isolated(page.getByText(OVERRIDE, { exact: true }).first())).toBe('isolate');
  await page.getByRole('tab', { name: 'Monitor' }).click();
  expect(await isolated(page.getByRole('cell', { name: OVERRIDE, exact: true }).first())).toBe('isolate');
});
