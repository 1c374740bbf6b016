// The monitor's entries as the page keeps them: at most MONITOR_KEEP, oldest
// dropped first, with the packets of one system exclusive message joined into
// one row. Rows are addressed by a sequence number that never repeats, so a
// filtered view can keep pointing at rows while old ones fall out.

import { sysexStatus } from './ump';

export const MONITOR_KEEP = 20000;

export const enum Kind {
  Passed = 0,
  Blocked = 1,
  Watched = 3,
  Sent = 4,
}

export interface Row {
  t: number;
  id: number;
  kind: number;
  words: number[];
}

export class MonitorStore {
  private ring: (Row | undefined)[] = new Array(MONITOR_KEEP);
  /** Sequence number of the oldest row kept. */
  first = 0;
  /** Sequence number the next row gets. */
  next = 0;
  /** Entries the native side reported as never delivered. */
  lost = 0;
  /** Rows dropped here because more than MONITOR_KEEP arrived. */
  dropped = 0;
  // A system exclusive message being put together, per port or device and kind.
  private open = new Map<number, Row>();

  get size(): number {
    return this.next - this.first;
  }

  row(seq: number): Row | undefined {
    return seq >= this.first && seq < this.next ? this.ring[seq % MONITOR_KEEP] : undefined;
  }

  clear(): void {
    this.ring = new Array(MONITOR_KEEP);
    this.first = this.next = 0;
    this.lost = this.dropped = 0;
    this.open.clear();
  }

  private push(row: Row, added: (seq: number) => void): void {
    if (this.size === MONITOR_KEEP) {
      this.ring[this.first % MONITOR_KEEP] = undefined;
      this.first++;
      this.dropped++;
    }
    this.ring[this.next % MONITOR_KEEP] = row;
    added(this.next++);
  }

  /** Takes one tick's log entries ([time, id, kind, word...]); calls added for every new row. */
  take(log: unknown[], added: (seq: number) => void): void {
    for (const e of log) {
      if (!Array.isArray(e) || e.length < 4) continue;
      const t = e[0], id = e[1], kind = e[2];
      if (typeof t !== 'number' || typeof id !== 'number' || typeof kind !== 'number') continue;
      const words: number[] = [];
      for (let i = 3; i < e.length && i < 7; i++) {
        const w = e[i];
        if (typeof w !== 'number') break;
        words.push(w >>> 0);
      }
      if (words.length === 0) continue;
      if (words[0] >>> 28 !== 3 || words.length < 2) {
        this.push({ t, id, kind, words }, added);
        continue;
      }
      const key = id * 8 + kind;
      const s = sysexStatus(words[0]);
      const pending = this.open.get(key);
      if (s === 1 || s === 0) {
        // A start (or a whole message) ends whatever was left unfinished.
        if (pending) {
          this.open.delete(key);
          this.push(pending, added);
        }
        if (s === 0) this.push({ t, id, kind, words: words.slice(0, 2) }, added);
        else this.open.set(key, { t, id, kind, words: words.slice(0, 2) });
      } else if (pending) {
        pending.words.push(words[0], words[1]);
        if (s === 3) {
          this.open.delete(key);
          this.push(pending, added);
        }
      } else {
        // A continuation whose start never came (lost): shown as it is.
        this.push({ t, id, kind, words: words.slice(0, 2) }, added);
      }
    }
  }
}
