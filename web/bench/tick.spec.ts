// The cost of one tick in the page: 64 ports, 32 devices and 1500 new monitor
// entries, thirty times a second, in the Ports, Routes and Monitor views (the
// monitor also with a filter set, which tests every entry). Measures page
// script plus style and layout per tick (the handler, then a forced layout),
// long tasks (apart: those of the first two seconds and of view switches),
// the number of document nodes and the script heap after the first minute
// and at the end.
// KORVEL_BENCH_SECONDS sets the length of the run (default 600).

import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, HELLO } from '../tests/fixture';

const SECONDS = Number(process.env.KORVEL_BENCH_SECONDS ?? 600);
// KORVEL_BENCH_VIEWS narrows the run to some of the views, e.g. "ports".
const VIEWS = (process.env.KORVEL_BENCH_VIEWS ?? 'ports,routes,monitor,monitor-filtered').split(',');

test('tick cost, document size and heap', async ({ korvel, page }) => {
  test.setTimeout((SECONDS + 120) * 1000);
  await korvel.open();
  await korvel.deliver({ ...HELLO, sdkUrl: '' });

  const result = await page.evaluate(
    async ({ seconds, VIEWS }) => {
      const w = window as unknown as { __deliver: (d: unknown) => void; gc?: () => void };
      const perf = performance as Performance & { memory?: { usedJSHeapSize: number } };
      const heap = () => {
        w.gc?.();
        return perf.memory?.usedJSHeapSize ?? 0;
      };
      const ports = (n: number) =>
        Array.from({ length: 64 }, (_, i) => {
          const ch = new Array(16).fill(999999);
          ch[i % 16] = (n * 33) % 1800;
          ch[(i + 3) % 16] = (n * 17) % 900;
          return {
            id: i + 1,
            name: `Port ${i + 1}`,
            on: true,
            live: i % 9 !== 0,
            flood: i % 17 === 0,
            err: i % 23 === 0 ? 'Windows refused the port (error 87).' : '',
            msgs: n * 50 + i,
            bytes: n * 150 + i,
            blocked: n % 7,
            dropped: i % 17 === 0 ? n : 0,
            notes: n * 20,
            rate: 100 + 50 * Math.sin((n + i) / 10),
            peak: 300 + i,
            lat: 30 + (n % 10),
            latMax: 400 + i,
            bpm: i % 4 ? 0 : 120,
            ch,
            f: { clock: i % 2 === 0, sense: false, sysex: false, channels: 65535 },
            joins: i % 5 === 0 ? [i + 2] : [],
          };
        });
      const devices = (n: number) =>
        Array.from({ length: 32 }, (_, i) => ({
          id: 1000 + i,
          name: `Device ${i}`,
          transport: 'USB',
          watch: i % 3 === 0,
          present: i % 7 !== 0,
          msgs: n * 3,
          rate: (n % 50) / 3,
        }));
      const log = (n: number) => {
        const out: number[][] = [];
        const t0 = n * 33000;
        for (let i = 0; out.length < 1500; i++) {
          const id = (i % 64) + 1;
          const t = t0 + i * 20;
          switch (i % 10) {
            case 0:
              out.push([t, id, 0, 0x20b00000 | ((i % 120) << 8) | (n % 128)]);
              break;
            case 1:
              out.push([t, id, 1, 0x10f80000]);
              break;
            case 2:
              out.push([t, 1000 + (i % 32), 3, 0x20e00000 | ((n % 128) << 8) | 64]);
              break;
            case 3:
              out.push(
                [t, id, 0, 0x30160102, 0x03040506],
                [t, id, 0, 0x30260708, 0x090a0b0c],
                [t, id, 0, 0x30310d00, 0],
              );
              break;
            default:
              out.push([t, id, 0, 0x20900000 | ((36 + (i % 60)) << 8) | (1 + (n % 127))]);
          }
        }
        return out.slice(0, 1500);
      };
      // Ticks are made before timing starts; values change from tick to tick.
      let start = 0;
      const pool = Array.from({ length: 60 }, (_, n) => ({
        type: 'tick',
        running: true,
        health: { answering: true, busyMs: 0, restarting: false, busyWith: '' },
        ports: ports(n),
        lost: n % 3,
        log: log(n),
        devices: devices(n),
        notices: [],
      }));
      const jsonText = JSON.stringify(pool[0]);

      let longTasks = 0;
      let startupLong = 0;
      let switchLong = 0;
      const switches: number[] = [];
      let longest = 0;
      const longAt: number[] = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          longest = Math.max(longest, e.duration);
          if (e.duration <= 50) continue;
          // The first ticks build every row, and a view switch lays out a whole
          // view: those are counted apart from the ticks themselves.
          const at = (e.startTime - start) / 1000;
          if (at < 2) startupLong++;
          else if (switches.some((t) => e.startTime >= t - 50 && e.startTime < t + 300)) switchLong++;
          else longTasks++;
          if (longAt.length < 20) longAt.push(Math.round(at * 10) / 10);
        }
      }).observe({ type: 'longtask', buffered: false });

      const times: Record<string, number[]> = Object.fromEntries(VIEWS.map((v) => [v, []]));
      const nodes: number[] = [];
      let heapMinute = 0;
      let n = 0;
      const tab = (name: string) => {
        (
          document.querySelector(`[role=tab][aria-controls=view-${name.replace('-filtered', '')}]`) as HTMLElement
        ).click();
        const hideClock = [...document.querySelectorAll<HTMLButtonElement>('#view-monitor button')].find(
          (b) => b.textContent === 'Hide clock',
        )!;
        if ((hideClock.getAttribute('aria-pressed') === 'true') !== name.endsWith('-filtered')) hideClock.click();
      };
      let view = 'ports';
      tab(view);
      start = performance.now();
      await new Promise<void>((resolve) => {
        const timer = setInterval(() => {
          const elapsed = (performance.now() - start) / 1000;
          // A view after the other, 15 s each.
          const want = VIEWS[Math.floor(elapsed / 15) % VIEWS.length];
          if (want !== view) {
            view = want;
            switches.push(performance.now());
            tab(view);
          }
          const t0 = performance.now();
          w.__deliver(pool[n++ % pool.length]);
          void document.body.offsetHeight;
          const dt = performance.now() - t0;
          if (elapsed > 2) times[view].push(dt);
          if (n % 300 === 0) nodes.push(document.getElementsByTagName('*').length);
          if (!heapMinute && elapsed >= 60) heapMinute = heap();
          if (elapsed >= seconds) {
            clearInterval(timer);
            resolve();
          }
        }, 33);
      });
      const heapEnd = heap();
      let parse = 0;
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        JSON.parse(jsonText);
        parse += performance.now() - t0;
      }
      const stats = (a: number[]) => {
        const s = a.slice().sort((x, y) => x - y);
        const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
        return { ticks: s.length, median: q(0.5), p95: q(0.95), max: s[s.length - 1] };
      };
      return {
        seconds,
        ticks: n,
        ...Object.fromEntries(VIEWS.map((v) => [v, stats(times[v])])),
        all: stats(VIEWS.flatMap((v) => times[v])),
        longTasks,
        startupLong,
        switchLong,
        viewSwitches: switches.length,
        longestTask: longest,
        longTaskSeconds: longAt,
        nodesFirst: nodes[0],
        nodesLast: nodes[nodes.length - 1],
        nodesMax: Math.max(...nodes),
        heapMinute,
        heapEnd,
        heapGrowth: heapMinute ? heapEnd / heapMinute - 1 : null,
        jsonParseMs: parse / 30,
        jsonBytes: jsonText.length,
      };
    },
    { seconds: SECONDS, VIEWS },
  );

  const out = join(__dirname, '..', '..', 'build', 'page');
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'bench.json'), JSON.stringify(result, null, 2));
  console.log(JSON.stringify(result, null, 2));
  expect(result.ticks).toBeGreaterThan(0);
});
