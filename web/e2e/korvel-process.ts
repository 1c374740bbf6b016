// The real headless program as a child process: its own home folder, the
// page bundle from web/dist, the address it prints, its status and settings
// files.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(__dirname, '..', '..');
export const PROGRAM = process.env.KORVEL_PROGRAM ?? join(ROOT, 'build', 'linux', 'korvel');
const DIST = join(ROOT, 'web', 'dist');

export interface StatusPort {
  id: number;
  name: string;
  live: boolean;
}
export interface Status {
  running: boolean;
  ports: StatusPort[];
  client: string;
}

export class KorvelProcess {
  readonly home: string;
  url = '';
  port = 0;
  output = '';
  private child: ChildProcess | null = null;
  private exited: Promise<number | null> = Promise.resolve(null);

  /** `web` is the page folder to serve, web/dist unless given. */
  constructor(
    private readonly web = DIST,
    private readonly extraEnv: Record<string, string> = {},
  ) {
    this.home = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  }

  /** Starts the program and waits for the address it prints. */
  async start(port = 0): Promise<void> {
    if (this.web === DIST && !existsSync(join(DIST, 'index.html'))) {
      throw new Error('web/dist is not built: npm --prefix web run build');
    }
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries(process.env)) {
      if (v !== undefined && !k.startsWith('KORVEL_') && k !== 'XDG_CONFIG_HOME') env[k] = v;
    }
    Object.assign(env, { KORVEL_HOME: this.home, KORVEL_STATUS: join(this.home, 'status.json'), KORVEL_WEB: this.web });
    if (port) env.KORVEL_WEB_PORT = String(port);
    Object.assign(env, this.extraEnv);
    this.output = '';
    const child = spawn(PROGRAM, ['--web'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    this.exited = new Promise((done) => child.on('exit', (code) => done(code)));
    child.stderr!.on('data', (d) => (this.output += String(d)));
    this.url = await new Promise<string>((done, fail) => {
      const timer = setTimeout(() => fail(new Error('no address within 15 s: ' + this.output)), 15000);
      child.stdout!.on('data', (d) => {
        this.output += String(d);
        const m = /^(http:\/\/127\.0\.0\.1:(\d+)\/#[0-9a-f]{32})$/m.exec(this.output);
        if (m) {
          clearTimeout(timer);
          this.port = Number(m[2]);
          done(m[1]);
        }
      });
      child.on('exit', () => fail(new Error('korvel ended: ' + this.output)));
    });
  }

  /** The exit code once the program ended by itself, or null after `ms`. */
  async waitForExit(ms = 8000): Promise<number | null> {
    const timeout = new Promise<null>((done) => setTimeout(() => done(null), ms));
    const code = await Promise.race([this.exited, timeout]);
    if (code !== null) this.child = null;
    return code;
  }

  /** Ends it the way Ctrl+C does. */
  async stop(): Promise<void> {
    if (!this.child) return;
    this.child.kill('SIGTERM');
    if ((await this.waitForExit(5000)) === null && this.child) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    this.child = null;
  }

  status(): Status | null {
    try {
      return JSON.parse(readFileSync(join(this.home, 'status.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  settings(): any {
    return JSON.parse(readFileSync(join(this.home, 'settings.json'), 'utf8'));
  }

  remove(): void {
    rmSync(this.home, { recursive: true, force: true });
  }
}
