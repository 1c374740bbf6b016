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
  NetworkIn = 5,
}

export interface Row {
  t: number;
  id: number;
  kind: number;
  words: number[];
}

// Rows live in typed arrays, so that taking 1500 entries a tick allocates
// nothing but the few multi-word messages; a Row object is made only for a row
// someone looks at.
export class MonitorStore {
  private times = new Float64Array(MONITOR_KEEP);
  private ids = new Int32Array(MONITOR_KEEP);
  private kinds = new Uint8Array(MONITOR_KEEP);
  private word0 = new Uint32Array(MONITOR_KEEP);
  /** Words of rows with more than one word (system exclusive), by sequence number. */
  private extra = new Map<number, number[]>();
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
    if (seq < this.first || seq >= this.next) return undefined;
    const i = seq % MONITOR_KEEP;
    return { t: this.times[i], id: this.ids[i], kind: this.kinds[i], words: this.extra.get(seq) ?? [this.word0[i]] };
  }

  /** Port or device id and kind of a row, without making the row. */
  idOf(seq: number): number {
    return this.ids[seq % MONITOR_KEEP];
  }

  kindOf(seq: number): number {
    return this.kinds[seq % MONITOR_KEEP];
  }

  word0Of(seq: number): number {
    return this.word0[seq % MONITOR_KEEP];
  }

  timeOf(seq: number): number {
    return this.times[seq % MONITOR_KEEP];
  }

  clear(): void {
    this.extra.clear();
    this.first = this.next = 0;
    this.lost = this.dropped = 0;
    this.open.clear();
  }

  private push(
    t: number,
    id: number,
    kind: number,
    w0: number,
    words: number[] | null,
    added: (seq: number) => void,
  ): void {
    if (this.size === MONITOR_KEEP) {
      this.extra.delete(this.first);
      this.first++;
      this.dropped++;
    }
    const seq = this.next++;
    const i = seq % MONITOR_KEEP;
    this.times[i] = t;
    this.ids[i] = id;
    this.kinds[i] = kind;
    this.word0[i] = w0;
    if (words && words.length > 1) this.extra.set(seq, words);
    added(seq);
  }

  private pushRow(r: Row, added: (seq: number) => void): void {
    this.push(r.t, r.id, r.kind, r.words[0], r.words, added);
  }

  /** Takes one tick's log entries ([time, id, kind, word...]); calls added for every new row. */
  take(log: unknown[], added: (seq: number) => void): void {
    for (const e of log) {
      if (!Array.isArray(e) || e.length < 4) continue;
      const t = e[0],
        id = e[1],
        kind = e[2],
        w0 = e[3];
      if (typeof t !== 'number' || typeof id !== 'number' || typeof kind !== 'number' || typeof w0 !== 'number')
        continue;
      const first = w0 >>> 0;
      if (first >>> 28 !== 3) {
        let more: number[] | null = null;
        // Types other than the ones Korvel writes may carry more words; keep up to four.
        if (e.length > 4 && first >>> 28 > 3) {
          more = [first];
          for (let k = 4; k < e.length && k < 7 && typeof e[k] === 'number'; k++) more.push((e[k] as number) >>> 0);
        }
        this.push(t, id, kind, first, more, added);
        continue;
      }
      if (e.length < 5) {
        this.push(t, id, kind, first, null, added);
        continue;
      }
      const w1 = e[4];
      if (typeof w1 !== 'number') continue;
      const words = [first, w1 >>> 0];
      const key = id * 8 + kind;
      const s = sysexStatus(first);
      const pending = this.open.get(key);
      if (s === 1 || s === 0) {
        // A start (or a whole message) ends whatever was left unfinished.
        if (pending) {
          this.open.delete(key);
          this.pushRow(pending, added);
        }
        if (s === 0) this.push(t, id, kind, first, words, added);
        else this.open.set(key, { t, id, kind, words });
      } else if (pending) {
        pending.words.push(words[0], words[1]);
        if (s === 3) {
          this.open.delete(key);
          this.pushRow(pending, added);
        }
      } else {
        // A continuation whose start never came (lost): shown as it is.
        this.push(t, id, kind, first, words, added);
      }
    }
  }
}
