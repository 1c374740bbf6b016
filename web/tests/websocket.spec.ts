// In an ordinary browser the page talks to the headless program's browser
// host over a WebSocket: ready on every (re)connect, back-off while it is away.

import { test as base, expect, type Page, type WebSocketRoute } from '@playwright/test';
import { serveDist, HELLO, port, tick } from './fixture';

const ORIGIN = 'http://127.0.0.1:45678';
const SOCKET = 'ws://127.0.0.1:45678/ws?token=7f3a9c';

const test = base;

// The page served and its socket routed: every text frame it sends, and the
// route of each connection it opened, in order.
async function routedPage(page: Page): Promise<{ frames: string[]; sockets: WebSocketRoute[] }> {
  await serveDist(page, ORIGIN);
  const frames: string[] = [];
  const sockets: WebSocketRoute[] = [];
  await page.routeWebSocket(SOCKET, (ws) => {
    sockets.push(ws);
    ws.onMessage((m) => frames.push(String(m)));
  });
  await page.goto(ORIGIN + '/index.html#7f3a9c');
  await expect.poll(() => frames).toEqual(['{"cmd":"ready"}']);
  return { frames, sockets };
}

test('commands and messages travel as text frames, ready after every connect', async ({ page }) => {
  const { frames, sockets } = await routedPage(page);
  sockets[0].send(JSON.stringify(HELLO));
  sockets[0].send(JSON.stringify(tick({ ports: [port(1, 'Piano 1')] })));
  sockets[0].send('not json');
  await page.getByRole('switch', { name: 'Piano 1 on' }).click();
  await expect.poll(() => frames.at(-1)).toBe('{"cmd":"enable","id":1,"on":false}');

  frames.length = 0;
  sockets[0].close();
  await expect(page.getByText('Disconnected, reconnecting…')).toBeVisible();
  await expect.poll(() => frames, { timeout: 5000 }).toEqual(['{"cmd":"ready"}']);
  await expect(page.getByText('Disconnected, reconnecting…')).toBeHidden();
  expect(sockets.length).toBe(2);
});

test('reconnects back off from half a second, doubling up to five seconds', async ({ page }) => {
  // Stopped: a slow machine's own seconds must not fire the page's retries.
  await page.clock.install({ time: Date.UTC(2024, 0, 1) });
  await page.clock.pauseAt(Date.UTC(2024, 0, 1) + 1000);
  await serveDist(page, ORIGIN);
  await page.routeWebSocket(SOCKET, (ws) => ws.close());
  // When each attempt began and ended, on the page's own clock.
  await page.addInitScript(() => {
    const attempts: { opened: number; closed: number }[] = [];
    (window as unknown as { __attempts: typeof attempts }).__attempts = attempts;
    const Routed = window.WebSocket;
    window.WebSocket = class extends Routed {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        const attempt = { opened: Date.now(), closed: -1 };
        attempts.push(attempt);
        this.addEventListener('close', () => (attempt.closed = Date.now()));
      }
    };
  });
  const attempts = () =>
    page.evaluate(() => (window as unknown as { __attempts: { opened: number; closed: number }[] }).__attempts);
  await page.goto(ORIGIN + '/index.html#7f3a9c');
  for (let n = 1; n < 6; n++) {
    await expect.poll(async () => (await attempts()).filter((a) => a.closed >= 0).length).toBe(n);
    // Past the longest wait, whatever the machine's speed: the next attempt
    // starts on the page's timer, at its own time.
    await page.clock.runFor(6000);
  }
  const all = await attempts();
  expect(all.slice(1).map((a, i) => a.opened - all[i].closed)).toEqual([500, 1000, 2000, 4000, 5000]);
});

test('in a browser the page opens https links and downloads exports itself, sending neither', async ({
  page,
  context,
}) => {
  const { frames, sockets } = await routedPage(page);
  await context.route('https://example.invalid/**', (route) => route.fulfill({ body: 'sdk' }));
  sockets[0].send(JSON.stringify({ ...HELLO, running: false, error: 'x' }));
  sockets[0].send(
    JSON.stringify(tick({ running: false, ports: [port(1, 'Piano 1')], log: [[5234567, 1, 0, 546323556]] })),
  );

  await page.getByRole('tab', { name: 'Engine' }).click();
  const [popup] = await Promise.all([
    page.waitForEvent('popup'),
    page.getByRole('button', { name: /vdVirtualMIDI/ }).click(),
  ]);
  await expect.poll(() => popup.url()).toBe(HELLO.sdkUrl);

  await page.getByRole('tab', { name: 'Monitor' }).click();
  await page.getByRole('button', { name: 'Export' }).click();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'As text' }).click(),
  ]);
  expect(download.suggestedFilename()).toBe('Korvel monitor.txt');
  const stream = await download.createReadStream();
  let text = '';
  for await (const chunk of stream) text += chunk;
  expect(text).toContain('Note on ch 1 C4 (60) vel 100');

  // Only the page's own: "ready", and the view saved with "ui" once the
  // switches have settled (which a slow machine reaches before the end).
  const sent = frames.map((f) => JSON.parse(f).cmd);
  expect(sent[0]).toBe('ready');
  expect(sent.filter((cmd) => cmd !== 'ready' && cmd !== 'ui')).toEqual([]);
});
