// Opens the built page under a made-up https host, as the web view does, with
// a stand-in for window.chrome.webview that records every posted message and
// lets a test deliver hello and tick messages.

import { test as base, expect, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const ORIGIN = 'https://korvel.page.test';
const DIST = join(__dirname, '..', 'dist');
const TYPES: Record<string, string> = { html: 'text/html', js: 'text/javascript', css: 'text/css' };

/** Serves dist/ at origin and refuses every other address, so the page cannot reach the network. */
export async function serveDist(page: Page, origin = ORIGIN): Promise<void> {
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    try {
      const body = readFileSync(join(DIST, file));
      return route.fulfill({
        status: 200,
        body,
        contentType: TYPES[file.split('.').pop() ?? ''] ?? 'application/octet-stream',
      });
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
  });
}

function standIn() {
  const w = window as unknown as Record<string, unknown>;
  const listeners: Array<(e: { data: unknown }) => void> = [];
  const posted: unknown[] = [];
  w.__posted = posted;
  w.__deliver = (data: unknown) => {
    for (const l of listeners) l({ data });
  };
  w.chrome = {
    webview: {
      postMessage(message: unknown) {
        posted.push(message);
      },
      addEventListener(type: string, l: (e: { data: unknown }) => void) {
        if (type === 'message') listeners.push(l);
      },
    },
  };
}

export interface Korvel {
  page: Page;
  open(): Promise<void>;
  deliver(message: unknown): Promise<void>;
  /** Everything the page posted, exactly as posted (strings). */
  posted(): Promise<unknown[]>;
  /** The posted commands, parsed, without "ready" and "ui". */
  commands(): Promise<Record<string, unknown>[]>;
  clear(): Promise<void>;
}

export const test = base.extend<{ korvel: Korvel }>({
  korvel: async ({ page }, use) => {
    await serveDist(page);
    await page.addInitScript(standIn);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const korvel: Korvel = {
      page,
      async open() {
        await page.goto(ORIGIN + '/index.html');
        await expect(page.getByRole('tablist')).toBeVisible();
      },
      async deliver(message) {
        await page.evaluate((m) => (window as unknown as { __deliver: (d: unknown) => void }).__deliver(m), message);
      },
      posted: () => page.evaluate(() => (window as unknown as { __posted: unknown[] }).__posted.slice()),
      async commands() {
        const all = await korvel.posted();
        return all.map((m) => JSON.parse(m as string)).filter((c) => c.cmd !== 'ready' && c.cmd !== 'ui');
      },
      clear: () =>
        page.evaluate(() => {
          (window as unknown as { __posted: unknown[] }).__posted.length = 0;
        }),
    };
    await use(korvel);
    expect(errors, 'no script errors on the page').toEqual([]);
  },
});

export { expect };

// The examples of the protocol, as the native side writes them.
export const HELLO = {
  type: 'hello',
  running: true,
  error: '',
  sdkUrl: 'https://example.invalid/vdvirtualmidi',
  sdkLabel: 'Get the vdVirtualMIDI driver',
  guard: { enabled: true, maxRate: 5000, autoReopen: true },
  autostart: false,
  closeToTray: true,
  ui: {},
  loopMidi: { running: false, ports: [] },
  version: '1.0.0',
};

export function port(id: number, name: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    name,
    on: true,
    live: true,
    flood: false,
    err: '',
    msgs: 0,
    bytes: 0,
    blocked: 0,
    dropped: 0,
    notes: 0,
    rate: 0.0,
    peak: 0,
    lat: 0.0,
    latMax: 0.0,
    bpm: 0.0,
    ch: new Array(16).fill(999999),
    f: { clock: false, sense: false, sysex: false, channels: 65535 },
    joins: [],
    ...extra,
  };
}

export function tick(extra: Record<string, unknown> = {}) {
  return {
    type: 'tick',
    running: true,
    health: { answering: true, busyMs: 0, restarting: false, busyWith: '' },
    ports: [],
    lost: 0,
    log: [],
    devices: [],
    notices: [],
    ...extra,
  };
}
