// Figures of the browser host, measured against the real program (not a
// test: it prints what it saw).
//   node web/e2e/measure-host.mjs [path/to/korvel] [seconds]
// 1. From the program's start to the first tick in a connected page (the
//    browser is already running; the page is opened as soon as the address
//    is printed), median of 7 starts.
// 2. Ticks a page receives per second over a minute with 64 ports.
// 3. CPU time over the same minute: the whole program, its web thread
//    ("korvel-web") alone, and the whole program over as long with no page.
// 4. Ticks the page receives per second over another minute while a second
//    page has stopped reading.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { connect } from 'node:net';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from '@playwright/test';

const root = resolve(import.meta.dirname, '..', '..');
const program = process.argv[2] ?? join(root, 'build', 'linux-release', 'korvel');
const seconds = Number(process.argv[3] ?? 60);
const dist = join(root, 'web', 'dist');
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

function startKorvel(home) {
  const env = { ...process.env, KORVEL_HOME: home, KORVEL_STATUS: join(home, 'status.json') };
  if (existsSync(join(dist, 'index.html'))) env.KORVEL_WEB = dist;
  const started = performance.now();
  const child = spawn(program, ['--web'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = new Promise((done, fail) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{32})$/m.exec(out);
      if (m) done(m[1]);
    });
    child.on('exit', () => fail(new Error('korvel ended: ' + out)));
  });
  return { child, started, url };
}

async function stopKorvel(child) {
  const gone = new Promise((done) => child.on('exit', done));
  child.kill('SIGTERM');
  await gone;
}

// utime + stime in seconds, of the process or of one of its threads.
function cpuSeconds(statPath) {
  const text = readFileSync(statPath, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}
function webThreadStat(pid) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'korvel-web')
      return `/proc/${pid}/task/${tid}/stat`;
  }
  throw new Error('no korvel-web thread');
}

// A page that says "ready" and then never reads again: a WebSocket opened
// by hand over TCP, its socket paused.
function stalledPage(address) {
  const url = new URL(address);
  const socket = connect(Number(url.port), '127.0.0.1');
  socket.write(
    `GET /ws?token=${url.hash.slice(1)} HTTP/1.1\r\nHost: ${url.host}\r\nOrigin: ${url.origin}\r\n` +
      `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
      'Sec-WebSocket-Version: 13\r\n\r\n',
  );
  const payload = Buffer.from('{"cmd":"ready"}');
  const mask = randomBytes(4);
  socket.write(
    Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]),
  );
  socket.once('data', () => socket.pause());
  return socket;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--disable-gpu', '--no-first-run'] });

// 1. Start to first tick.
const firstTicks = [];
for (let i = 0; i < 7; i++) {
  const home = mkdtempSync(join(tmpdir(), 'korvel-measure-'));
  const page = await browser.newPage();
  const { child, started, url } = startKorvel(home);
  const firstTick = new Promise((done) => {
    page.on('websocket', (ws) =>
      ws.on('framereceived', (f) => {
        if (String(f.payload).startsWith('{"type":"tick"')) done(performance.now());
      }),
    );
  });
  await page.goto(await url);
  firstTicks.push((await firstTick) - started);
  await page.close();
  await stopKorvel(child);
  rmSync(home, { recursive: true, force: true });
}
console.log(
  `start to first tick in the page: median ${median(firstTicks).toFixed(0)} ms ` +
    `(all: ${firstTicks.map((t) => t.toFixed(0)).join(', ')})`,
);

// 2 and 3. A minute with 64 ports.
const home = mkdtempSync(join(tmpdir(), 'korvel-measure-'));
const { child, url } = startKorvel(home);
const address = await url;
const page = await browser.newPage();
await page.goto(address);
await page.evaluate(async () => {
  const ws = new WebSocket('ws://' + location.host + '/ws?token=' + location.hash.slice(1));
  await new Promise((done) => (ws.onopen = done));
  for (let i = 1; i <= 64; i++) ws.send(JSON.stringify({ cmd: 'add', name: 'Measured port ' + i }));
  await new Promise((done) => setTimeout(done, 500));
  ws.close();
});
let ticks = 0;
let tickBytes = 0;
page.on('websocket', (ws) =>
  ws.on('framereceived', (f) => {
    const text = String(f.payload);
    if (text.startsWith('{"type":"tick"')) {
      ticks++;
      tickBytes = text.length;
    }
  }),
);
// The page's own socket was opened before the listener; reload so the
// listener sees it.
await page.reload();
await page.waitForTimeout(2000);
ticks = 0;
const web = webThreadStat(child.pid);
const cpu0 = cpuSeconds(`/proc/${child.pid}/stat`),
  web0 = cpuSeconds(web),
  t0 = performance.now();
await page.waitForTimeout(seconds * 1000);
const cpu1 = cpuSeconds(`/proc/${child.pid}/stat`),
  web1 = cpuSeconds(web),
  t1 = performance.now();
const wall = (t1 - t0) / 1000;
const got = ticks;
console.log(
  `ticks received over ${wall.toFixed(1)} s with 64 ports: ${got} = ${(got / wall).toFixed(2)}/s ` +
    `(a tick is ${tickBytes} bytes)`,
);
console.log(
  `CPU with a page: program ${((100 * (cpu1 - cpu0)) / wall).toFixed(2)} % of one core, ` +
    `of which the web thread ${((100 * (web1 - web0)) / wall).toFixed(2)} %`,
);

// 4. The same page beside one that stalls.
const stalled = stalledPage(address);
await page.waitForTimeout(2000);
ticks = 0;
const s0 = performance.now();
await page.waitForTimeout(seconds * 1000);
const stalledWall = (performance.now() - s0) / 1000;
console.log(
  `ticks received over ${stalledWall.toFixed(1)} s beside a page that stopped reading: ${ticks} = ` +
    `${(ticks / stalledWall).toFixed(2)}/s`,
);
stalled.destroy();

await page.close();
await new Promise((done) => setTimeout(done, 1000));
const idle0 = cpuSeconds(`/proc/${child.pid}/stat`),
  i0 = performance.now();
await new Promise((done) => setTimeout(done, seconds * 1000));
const idle1 = cpuSeconds(`/proc/${child.pid}/stat`),
  i1 = performance.now();
console.log(`CPU with no page: program ${((100 * (idle1 - idle0)) / ((i1 - i0) / 1000)).toFixed(2)} % of one core`);

await stopKorvel(child);
rmSync(home, { recursive: true, force: true });
await browser.close();
