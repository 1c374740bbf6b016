// The Network section of a port's panel: its switch with the warning, the
// session's settings and allow list, "Connect to…", the participant list,
// and the monitor's "network in" entries.

import type { Page } from '@playwright/test';
import { test, expect, HELLO, port, tick } from './fixture';

const HELLO_WITH_ADDRESSES = {
  ...HELLO,
  netAddresses: [
    { name: 'lo', address: '127.0.0.1' },
    { name: 'eth0', address: '192.168.1.5' },
  ],
};

function net(extra: Record<string, unknown> = {}) {
  return {
    on: true,
    name: '',
    port: 5004,
    bind: [],
    allowLocal: false,
    allow: ['192.168.1.30'],
    connect: [{ host: '192.168.1.20', port: 5004 }],
    listening: true,
    using: 5004,
    err: '',
    malformed: 3,
    refused: 1,
    dropped: 0,
    participants: [
      {
        id: 7,
        name: 'Studio Mac',
        addr: '192.168.1.20:5004',
        out: true,
        state: 'connected',
        lat: 0.4,
        pktIn: 10,
        pktOut: 12,
        msgIn: 1234,
        msgOut: 56,
        lost: 2,
        dropped: 1,
      },
      {
        id: 9,
        name: 'iPad',
        addr: '192.168.1.31:5008',
        out: false,
        state: 'inviting',
        lat: -1,
        pktIn: 0,
        pktOut: 0,
        msgIn: 0,
        msgOut: 0,
        lost: 0,
        dropped: 0,
      },
    ],
    ...extra,
  };
}

const network = (page: Page) => page.getByRole('group', { name: 'Network' });

async function openPanel(
  korvel: { page: Page; open(): Promise<void>; deliver(m: unknown): Promise<void> },
  netState: unknown,
) {
  await korvel.open();
  await korvel.deliver(HELLO_WITH_ADDRESSES);
  await korvel.deliver(tick({ ports: [port(1, 'Loop A', netState === undefined ? {} : { net: netState })] }));
  await korvel.page
    .getByRole('row', { name: /Loop A/ })
    .getByRole('button', { name: 'Settings of Loop A' })
    .click();
}

test('a port without network settings shows the switch off, with the warning beside it', async ({ korvel }) => {
  await openPanel(korvel, undefined);
  const section = network(korvel.page);
  await expect(section.getByRole('switch', { name: 'Network for Loop A' })).toHaveAttribute('aria-checked', 'false');
  await expect(section).toContainText('other machines on the network can send into this port');
  await expect(section.getByLabel('Session name')).toBeHidden();
  await korvel.clear();
  await section.getByRole('switch', { name: 'Network for Loop A' }).click();
  expect(await korvel.commands()).toEqual([{ cmd: 'network', id: 1, on: true }]);
});

test('the session, its addresses and its participants with latency and state', async ({ korvel }) => {
  await openPanel(korvel, net());
  const section = network(korvel.page);
  await expect(section.getByRole('switch', { name: 'Network for Loop A' })).toHaveAttribute('aria-checked', 'true');
  await expect(section.getByLabel('Session name')).toHaveAttribute('placeholder', 'Loop A');
  await expect(section.getByLabel('UDP port')).toHaveValue('5004');
  await expect(section.getByRole('status')).toHaveText('Listening on UDP 5004 and 5005');
  await expect(section).toContainText('This computer: 192.168.1.5');
  await expect(section.getByRole('radio', { name: 'Only these addresses:' })).toBeChecked();
  await expect(section.locator('.net-allowed')).toContainText('192.168.1.20');
  await expect(section.locator('.net-allowed')).toContainText('192.168.1.30');

  const rows = section.getByRole('table', { name: 'Participants' }).getByRole('row');
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(1)).toContainText('Studio Mac');
  await expect(rows.nth(1)).toContainText('Connected');
  await expect(rows.nth(1)).toContainText('0.4 ms');
  await expect(rows.nth(1)).toContainText('1,234');
  await expect(rows.nth(2)).toContainText('Inviting…');
  await expect(rows.nth(2)).toContainText('the other side');
  await expect(section).toContainText('3 malformed packets · 1 invitations refused');

  // The next tick updates the same rows.
  await korvel.deliver(
    tick({
      ports: [
        port(1, 'Loop A', { net: net({ participants: [{ ...net().participants[0], state: 'waiting', lat: 1.25 }] }) }),
      ],
    }),
  );
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(1)).toContainText('Trying again soon');
  await expect(rows.nth(1)).toContainText('1.3 ms');
});

test('changing the session posts exactly its commands', async ({ korvel }) => {
  await openPanel(korvel, net());
  const section = network(korvel.page);
  await korvel.clear();
  await section.getByLabel('Session name').fill('Stage');
  await section.getByLabel('Session name').press('Enter');
  await section.getByLabel('UDP port').fill('5010');
  await section.getByLabel('UDP port').press('Enter');
  await section.getByLabel('Listen on').selectOption('192.168.1.5');
  await section.getByRole('radio', { name: 'Anyone on my local network' }).check();
  await section.getByLabel('Address to allow').fill('10.0.0.8');
  await section.getByLabel('Address to allow').press('Enter');
  await section.getByRole('button', { name: 'Remove 192.168.1.30' }).click();
  await section.getByLabel('Address to connect to').fill('192.168.1.44');
  await section.getByLabel('Port to connect to').fill('5006');
  await section.getByRole('button', { name: 'Connect', exact: true }).click();
  await section
    .getByRole('row', { name: /Studio Mac/ })
    .getByRole('button', { name: 'Disconnect' })
    .click();
  expect(await korvel.commands()).toEqual([
    { cmd: 'network', id: 1, name: 'Stage' },
    { cmd: 'network', id: 1, port: 5010 },
    { cmd: 'network', id: 1, bind: ['192.168.1.5'] },
    { cmd: 'network', id: 1, allowLocal: true },
    { cmd: 'network', id: 1, allow: ['192.168.1.30', '10.0.0.8'] },
    { cmd: 'network', id: 1, allow: [] },
    { cmd: 'connect', id: 1, host: '192.168.1.44', port: 5006 },
    { cmd: 'disconnect', id: 1, participant: 7 },
  ]);
});

test('a refused connection shows its error beside the form, and a session that cannot listen says why', async ({
  korvel,
}) => {
  await openPanel(
    korvel,
    net({ listening: false, using: 0, err: 'UDP ports 5004 to 5043 are all taken. Choose another port.' }),
  );
  const section = network(korvel.page);
  await expect(section.getByRole('status')).toHaveText('UDP ports 5004 to 5043 are all taken. Choose another port.');
  await section.getByLabel('Address to connect to').fill('nonsense');
  await section.getByRole('button', { name: 'Connect', exact: true }).click();
  await korvel.deliver(
    tick({
      ports: [port(1, 'Loop A', { net: net() })],
      notices: [{ kind: 'error', text: "“nonsense” isn't an IPv4 address such as 192.168.1.20." }],
    }),
  );
  await expect(section.getByRole('alert')).toHaveText("“nonsense” isn't an IPv4 address such as 192.168.1.20.");
});

test('what a box holds while the user types in it survives the ticks', async ({ korvel }) => {
  await openPanel(korvel, net());
  const box = network(korvel.page).getByLabel('Session name');
  await box.fill('Half typ');
  await korvel.deliver(tick({ ports: [port(1, 'Loop A', { net: net({ name: 'Other' }) })] }));
  await expect(box).toHaveValue('Half typ');
});

test('the monitor shows messages from the network as "network in", with a filter of their own', async ({ korvel }) => {
  await korvel.open();
  await korvel.deliver(HELLO);
  await korvel.deliver(
    tick({
      ports: [port(1, 'Loop A', { net: net() })],
      log: [
        [100, 1, 5, 0x20903c64],
        [200, 1, 0, 0x20803c00],
      ],
    }),
  );
  await korvel.page.getByRole('tab', { name: 'Monitor' }).click();
  const entries = korvel.page.getByRole('table', { name: 'Monitor' }).getByRole('row');
  await expect(entries.filter({ hasText: 'network in' })).toHaveCount(1);
  await korvel.page.getByRole('group', { name: 'Kinds shown' }).getByLabel('network in').uncheck();
  await expect(entries.filter({ hasText: 'network in' })).toHaveCount(0);
  await expect(entries.filter({ hasText: 'passed' })).toHaveCount(1);
});
