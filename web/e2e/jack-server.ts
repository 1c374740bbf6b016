// A JACK server of a test's own (dummy back end, a name no other test
// uses), and the keyboard stand-in korvel_jack_peer: a client with a
// physical MIDI output.
import { execFileSync, spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { join, resolve } from 'node:path';

const ROOT = resolve(__dirname, '..', '..');
const PEER = process.env.KORVEL_JACK_PEER ?? join(ROOT, 'build', 'linux', 'tests', 'korvel_jack_peer');
let serial = 0;

/** The path of jackd, or '' when this machine has none. */
export function jackd(): string {
  try {
    return execFileSync('sh', ['-c', 'command -v jackd'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export class JackServer {
  readonly name = `korvel-e2e-${process.pid}-${Date.now()}-${serial++}`;
  /** What a client needs to reach this server and no other. */
  readonly env = { JACK_DEFAULT_SERVER: this.name, JACK_NO_AUDIO_RESERVATION: '1' };
  private child: ChildProcess | null = null;
  private exited: Promise<unknown> = Promise.resolve();

  /** Starts it (again, under the same name) and waits until it answers. */
  async start(): Promise<void> {
    const child = spawn(
      jackd(),
      ['--no-realtime', '--sync', '-n', this.name, '-d', 'dummy', '-r', '48000', '-p', '128'],
      { env: { ...process.env, ...this.env }, stdio: 'ignore' },
    );
    this.child = child;
    this.exited = new Promise((done) => child.once('exit', done));
    const env = { ...process.env, ...this.env, JACK_NO_START_SERVER: '1' };
    // A busy machine may take a while; a server that ended will not answer.
    for (const until = Date.now() + 15000; Date.now() < until;) {
      // jack_lsp never starts a server; it answers once this one does.
      if (spawnSync('jack_lsp', [], { env, stdio: 'ignore' }).status === 0) return;
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`jackd ${this.name} ended`);
      await sleep(100);
    }
    throw new Error(`jackd ${this.name} did not answer within 15 s`);
  }

  /** Ends it at once, as a crash would. */
  async kill(): Promise<void> {
    if (!this.child) return;
    this.child.kill('SIGKILL');
    await this.exited;
    this.child = null;
  }

  /** Ends it cleanly: killed, a server keeps its entry in JACK's table of eight. */
  async stop(): Promise<void> {
    if (!this.child) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child?.kill('SIGKILL'), 15000);
    await this.exited;
    clearTimeout(timer);
    this.child = null;
  }
}

/** A keyboard on the server: its output is "NAME:send"; each line written is sent as one event. */
export class JackKeyboard {
  readonly port: string;
  private constructor(
    private readonly child: ChildProcess,
    port: string,
  ) {
    this.port = port;
  }

  static async plugIn(server: JackServer, name: string): Promise<JackKeyboard> {
    const child = spawn(PEER, [name], { env: { ...process.env, ...server.env }, stdio: ['pipe', 'pipe', 'inherit'] });
    const port = await new Promise<string>((done, fail) => {
      let out = '';
      child.stdout!.on('data', (d) => {
        out += String(d);
        if (out.includes('\n')) done(out.trim());
      });
      child.once('exit', (code) => fail(new Error(`${PEER} ended (${code})`)));
    });
    return new JackKeyboard(child, port);
  }

  /** Bytes in hexadecimal, "90 3c 64". */
  send(hex: string): void {
    this.child.stdin!.write(hex + '\n');
  }

  async unplug(): Promise<void> {
    const gone = new Promise((done) => this.child.once('exit', done));
    this.child.stdin!.end();
    await gone;
  }
}
