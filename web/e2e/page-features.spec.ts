// The Routes view, the monitor's filters and the panic, in Chromium against
// the real headless program: copies switched in the grid are what the program
// stores, the monitor filters what the program logged, and a panic's every
// message leaves the port, as a JACK client of the test's own sees.
import { test as base, expect, type Page } from '@playwright/test';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { writeFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { KorvelProcess } from './korvel-process';

const row = (page: Page, name: string) => page.getByRole('row', { name: new RegExp('^Move ' + name + ' \\(') });
const shownNames = (page: Page) => page.locator('.port-list .port-row .name').allTextContents();
const monitorTexts = (page: Page) => page.locator('.mon-body .mon-row .text');

async function addPort(page: Page, name: string): Promise<void> {
  const box = page.getByLabel('New port name');
  await box.fill(name);
  await box.press('Enter');
  await expect(box).toHaveValue('');
}

/** Hands commands to the program through its command file, in one step. */
function commandFile(korvel: KorvelProcess, commands: object[]): void {
  const path = join(korvel.home, 'status.json.cmd');
  writeFileSync(path + '.part', commands.map((c) => JSON.stringify(c)).join('\n') + '\n');
  renameSync(path + '.part', path);
}

base('copies switched in the Routes view show in the rows and are what the program stores', async ({ page }) => {
  const korvel = new KorvelProcess();
  try {
    await korvel.start();
    await page.goto(korvel.url);
    for (const name of ['In', 'Mid', 'Out']) await addPort(page, name);
    await expect.poll(() => shownNames(page)).toEqual(['In', 'Mid', 'Out']);
    await page.getByRole('tab', { name: 'Routes' }).click();
    const cell = (from: string, to: string) =>
      page.getByRole('button', { name: `Copy ${from} into ${to}`, exact: true });
    await cell('In', 'Out').click();
    await cell('In', 'Mid').click();
    await cell('Mid', 'Out').click();
    await cell('In', 'Mid').click();
    // What the program's ticks carry back, not just what was clicked.
    await page.getByRole('tab', { name: 'Ports' }).click();
    await expect(row(page, 'In').locator('.copies.out')).toHaveText('→ Copies into Out');
    await expect(row(page, 'Out').locator('.copies.in')).toHaveText('← Copies from In, Mid (counted at source)');
    await expect(row(page, 'Mid').locator('.copies.in')).toHaveCount(0);
    await page.getByRole('tab', { name: 'Routes' }).click();
    await expect(cell('In', 'Mid')).toHaveAttribute('aria-pressed', 'false');
    await expect(cell('Mid', 'Out')).toHaveAttribute('aria-pressed', 'true');

    await page.getByRole('tab', { name: 'Engine' }).click();
    await page.getByRole('button', { name: 'Quit Korvel' }).click();
    expect(await korvel.waitForExit()).toBe(0);
    const saved = korvel.settings();
    const id = Object.fromEntries(saved.ports.map((p: { name: string; id: number }) => [p.name, p.id]));
    expect(saved.ports.map((p: { joins: number[] }) => p.joins)).toEqual([[id.Out], [id.Out], []]);
  } finally {
    await korvel.stop();
    korvel.remove();
  }
});

base.describe('with a JACK server', () => {
  let jackd = '';
  try {
    jackd = execFileSync('sh', ['-c', 'command -v jackd'], { encoding: 'utf8' }).trim();
  } catch {
    // none
  }
  const name = `korvel-e2e-page-${process.pid}-${Date.now()}`;
  const jack = { JACK_DEFAULT_SERVER: name, JACK_NO_AUDIO_RESERVATION: '1' };
  let server: ChildProcess | null = null;
  let korvel: KorvelProcess;

  base.beforeEach(async ({ page }) => {
    base.skip(!jackd, 'no jackd on this machine');
    server = spawn(jackd, ['--no-realtime', '--sync', '-n', name, '-d', 'dummy', '-r', '48000', '-p', '128'], {
      env: { ...process.env, ...jack },
      stdio: 'ignore',
    });
    // Korvel is started once the server answers.
    await expect
      .poll(
        () => {
          try {
            execFileSync('jack_lsp', [], {
              env: { ...process.env, ...jack, JACK_NO_START_SERVER: '1' },
              stdio: 'ignore',
            });
            return true;
          } catch {
            return false;
          }
        },
        { timeout: 15000 },
      )
      .toBe(true);
    korvel = new KorvelProcess(undefined, { ...jack, KORVEL_ENGINE: 'jack' });
    await korvel.start();
    await expect.poll(() => korvel.status()?.running, { timeout: 10000 }).toBe(true);
    await page.goto(korvel.url);
    await addPort(page, 'Wire');
    await expect.poll(() => korvel.status()?.ports[0]?.live, { timeout: 10000 }).toBe(true);
  });

  base.afterEach(async () => {
    await korvel?.stop();
    korvel?.remove();
    if (!server) return;
    const gone =
      server.exitCode === null && server.signalCode === null
        ? new Promise((done) => server!.once('exit', done))
        : Promise.resolve();
    server.kill('SIGTERM');
    // Killed, the server would keep its entry in JACK's table of eight.
    const timer = setTimeout(() => server!.kill('SIGKILL'), 15000);
    await gone;
    clearTimeout(timer);
    server = null;
  });

  base('the monitor filters what the program logged by clock, sensing, type and channel', async ({ page }) => {
    const id = korvel.status()!.ports[0].id;
    await page.getByRole('tab', { name: 'Monitor' }).click();
    const send = (words: number[]) => ({ cmd: 'send', id, words });
    commandFile(korvel, [
      send([0x10f80000]),
      send([0x10fe0000]),
      send([0x20903c64]),
      send([0x20b90740]),
      send([0x20c00500]),
      send([0x30047e7f, 0x06010000]),
      send([0x10f80000]),
      send([0x20993c64]),
    ]);
    await expect(monitorTexts(page)).toHaveCount(8, { timeout: 10000 });
    await page.getByRole('button', { name: 'Hide clock' }).click();
    await page.getByRole('button', { name: 'Hide active sensing' }).click();
    await page.getByRole('button', { name: 'Program' }).click();
    await page.getByRole('button', { name: 'Channels' }).click();
    await page.getByRole('button', { name: 'Channel 10', exact: true }).click();
    await page.keyboard.press('Escape');
    await expect(monitorTexts(page)).toHaveText([
      'Note on ch 1 C4 (60) vel 100',
      'System exclusive 6 bytes: F0 7E 7F 06 01 F7',
    ]);
    await page.getByLabel('Bytes shown').selectOption('midi');
    await expect(page.locator('.mon-body .mon-row .midi')).toHaveText(['90 3C 64', 'F0 7E 7F 06 01 F7']);
    await expect(page.locator('.mon-foot')).toHaveText(/^2 of 8 entries/);
  });

  base("a panic reaches the port's listeners whole, and the page stays connected", async ({ page }) => {
    base.setTimeout(90000);
    // A JACK client of the test's own listens on the port's output.
    const dump = spawn('jack_midi_dump', ['korvel-e2e-dump'], {
      env: { ...process.env, ...jack },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let heard = '';
    dump.stdout!.on('data', (d) => (heard += String(d)));
    try {
      await expect
        .poll(
          () => {
            try {
              // A settings folder of its own gives Korvel a client name of its own.
              execFileSync('jack_connect', [`${korvel.status()!.client}:Wire out`, 'korvel-e2e-dump:input'], {
                env: { ...process.env, ...jack },
                stdio: 'ignore',
              });
              return true;
            } catch {
              return false;
            }
          },
          { timeout: 10000 },
        )
        .toBe(true);
      await row(page, 'Wire').getByRole('button', { name: 'Settings of Wire' }).click();
      await row(page, 'Wire').getByRole('button', { name: 'Panic' }).click();
      await expect(page.locator('.toast.ok', { hasText: 'Panic sent to “Wire”' })).toBeVisible({ timeout: 30000 });
      const events = () => heard.split('\n').filter((l) => /\b(8[0-9a-f]|b[0-9a-f]) /i.test(l));
      await expect.poll(() => events().length, { timeout: 10000 }).toBe(32 + 16 * 128);
      expect(events().filter((l) => /\bb0 78 00\b/i.test(l)).length).toBe(1);
      expect(events().filter((l) => /\bbf 7b 00\b/i.test(l)).length).toBe(1);
      expect(events().filter((l) => /\b8f 7f 00\b/i.test(l)).length).toBe(1);
      await expect(page.getByText('Disconnected, reconnecting…')).toBeHidden();
      // The monitor logged every message as sent.
      await page.getByRole('tab', { name: 'Monitor' }).click();
      await page.getByLabel('Filter by text').fill('all sound off');
      await expect(monitorTexts(page)).toHaveCount(16);
    } finally {
      dump.kill('SIGTERM');
    }
  });
});
