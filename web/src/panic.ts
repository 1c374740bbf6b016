// Panic: silences whatever a port's listeners still play. Every port gets
// "all sound off" (CC 120) and "all notes off" (CC 123) on its 16 channels
// first, which stops most instruments at once, and then a note-off for every
// note of every channel, for those that ignore the two. Each message is one
// "send" command; they go out at a steady pace, below what the browser host
// lets one page send in a second, so a panic for many ports never costs the
// page its connection.

import type { Command } from './bridge';

export const PANIC_PER_SECOND = 750;
const BATCH_MS = 40;
const PER_BATCH = Math.round((PANIC_PER_SECOND * BATCH_MS) / 1000);

/** The words of the first, quick part: CC 120 then CC 123, channel by channel. */
export function controllerWords(): number[] {
  const out: number[] = [];
  for (let ch = 0; ch < 16; ch++) {
    out.push((0x20b00000 | (ch << 16) | (120 << 8)) >>> 0, (0x20b00000 | (ch << 16) | (123 << 8)) >>> 0);
  }
  return out;
}

/** The words of the second part: a note-off, velocity 0, for every note of every channel. */
export function noteOffWords(): number[] {
  const out: number[] = [];
  for (let ch = 0; ch < 16; ch++)
    for (let note = 0; note < 128; note++) out.push((0x20800000 | (ch << 16) | (note << 8)) >>> 0);
  return out;
}

const CONTROLLERS = controllerWords();
const NOTE_OFFS = noteOffWords();

interface Job {
  id: number;
  words: number[];
  next: number;
}

export interface PanicProgress {
  done: number;
  total: number;
  /** Ports in this panic. */
  ports: number;
  finished: boolean;
}

export class Panic {
  private quick: Job[] = [];
  private slow: Job[] = [];
  private timer = 0;
  private done = 0;
  private total = 0;
  private ports = new Set<number>();

  constructor(
    private send: (command: Command) => void,
    /** Whether the port is open: messages to one that is not are dropped, not sent. */
    private isLive: (id: number) => boolean,
    private progress: (p: PanicProgress | null) => void,
  ) {}

  get running(): boolean {
    return this.timer !== 0;
  }

  /** Queues a panic for these ports; one already queued is not queued twice. */
  start(ids: readonly number[]): void {
    for (const id of ids) {
      if (this.ports.has(id)) continue;
      this.ports.add(id);
      this.quick.push({ id, words: CONTROLLERS, next: 0 });
      this.slow.push({ id, words: NOTE_OFFS, next: 0 });
      this.total += CONTROLLERS.length + NOTE_OFFS.length;
    }
    if (!this.timer && this.ports.size) {
      this.timer = window.setInterval(() => this.batch(), BATCH_MS);
      this.batch();
    }
  }

  /** Sends nothing more; the progress is told null. */
  stop(): void {
    clearInterval(this.timer);
    this.timer = 0;
    this.quick = [];
    this.slow = [];
    this.ports.clear();
    this.done = this.total = 0;
    this.progress(null);
  }

  private batch(): void {
    let budget = PER_BATCH;
    while (budget > 0) {
      const queue = this.quick.length ? this.quick : this.slow;
      const job = queue[0];
      if (!job) break;
      if (!this.isLive(job.id)) {
        // A port that closed meanwhile would answer every message with an error.
        this.done += job.words.length - job.next;
        queue.shift();
        continue;
      }
      const n = Math.min(budget, job.words.length - job.next);
      for (let i = 0; i < n; i++) this.send({ cmd: 'send', id: job.id, words: [job.words[job.next + i]] });
      job.next += n;
      this.done += n;
      budget -= n;
      if (job.next === job.words.length) queue.shift();
    }
    if (!this.quick.length && !this.slow.length) {
      clearInterval(this.timer);
      this.timer = 0;
      const finished = { done: this.total, total: this.total, ports: this.ports.size, finished: true };
      this.ports.clear();
      this.done = this.total = 0;
      this.progress(finished);
      return;
    }
    this.progress({ done: this.done, total: this.total, ports: this.ports.size, finished: false });
  }
}
