// Each port's rate and latency over the last minute, sampled every eighth
// tick (ticks come every 33 ms) into fixed rings, so the plots cost the same
// however long Korvel runs. A sample with no value (NaN) is a gap in the
// line: latency while no message passed, anything while the page was away.

export const TICKS_PER_SAMPLE = 8;
export const SAMPLES = 228; // 228 x 8 x 33 ms = 60 s
export const SAMPLE_MS = TICKS_PER_SAMPLE * 33;

export interface Sampled {
  id: number;
  rate: number;
  lat: number;
  msgs: number;
  blocked: number;
  dropped: number;
}

export class Series {
  readonly rate = new Float32Array(SAMPLES);
  readonly lat = new Float32Array(SAMPLES);
  /** Index the next sample goes to. */
  head = 0;
  count = 0;
  /** Messages that had passed (so had their latency measured) at the previous sample; -1 = none yet. */
  passed = -1;

  add(rate: number, lat: number): void {
    this.rate[this.head] = rate;
    this.lat[this.head] = lat;
    this.head = (this.head + 1) % SAMPLES;
    if (this.count < SAMPLES) this.count++;
  }

  /** The i-th sample from the oldest kept. */
  at(values: Float32Array, i: number): number {
    return values[(this.head - this.count + i + SAMPLES) % SAMPLES];
  }

  max(values: Float32Array): number {
    let m = 0;
    for (let i = 0; i < this.count; i++) {
      const v = this.at(values, i);
      if (v > m) m = v;
    }
    return m;
  }
}

interface Saved {
  at: number;
  series: [number, number, (number | null)[], (number | null)[]][];
}

const round1 = (v: number): number | null => (Number.isNaN(v) ? null : Math.round(v * 10) / 10);

export class History {
  private series = new Map<number, Series>();
  private ticks = 0;

  /** Counts one tick and samples every port when a sample is due; returns true when it sampled. */
  sample(ports: ReadonlyArray<Sampled>): boolean {
    if (this.ticks++ % TICKS_PER_SAMPLE !== 0) return false;
    const seen = new Set<number>();
    for (const p of ports) {
      seen.add(p.id);
      let s = this.series.get(p.id);
      if (!s) this.series.set(p.id, (s = new Series()));
      // Latency is an average since the counters were reset: while nothing
      // passes it stands still, which is no measurement.
      const passed = p.msgs - p.blocked - p.dropped;
      const moved = s.passed < 0 ? passed > 0 : passed !== s.passed;
      s.passed = passed;
      s.add(p.rate, moved ? p.lat : NaN);
    }
    for (const id of this.series.keys()) if (!seen.has(id)) this.series.delete(id);
    return true;
  }

  get(id: number): Series | undefined {
    return this.series.get(id);
  }

  /** The rings as text, for the page's session storage. */
  save(now = Date.now()): string {
    const out: Saved = { at: now, series: [] };
    for (const [id, s] of this.series) {
      const rate: (number | null)[] = [];
      const lat: (number | null)[] = [];
      for (let i = 0; i < s.count; i++) {
        rate.push(round1(s.at(s.rate, i)));
        lat.push(round1(s.at(s.lat, i)));
      }
      out.series.push([id, s.passed, rate, lat]);
    }
    return JSON.stringify(out);
  }

  /**
   * Takes back what save() wrote, the time since then left as a gap; a
   * minute or more later nothing of it is worth drawing.
   */
  restore(text: string | null, now = Date.now()): void {
    if (!text) return;
    let saved: Saved;
    try {
      saved = JSON.parse(text);
    } catch {
      return;
    }
    if (!saved || typeof saved.at !== 'number' || !Array.isArray(saved.series)) return;
    const missed = Math.floor((now - saved.at) / SAMPLE_MS);
    if (!(missed >= 0 && missed < SAMPLES)) return;
    const value = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : NaN);
    for (const entry of saved.series) {
      if (!Array.isArray(entry) || typeof entry[0] !== 'number' || !Array.isArray(entry[2]) || !Array.isArray(entry[3]))
        continue;
      const s = new Series();
      const [id, passed, rate, lat] = entry;
      const n = Math.min(rate.length, lat.length, SAMPLES);
      for (let i = Math.max(0, n - SAMPLES); i < n; i++) s.add(value(rate[i]), value(lat[i]));
      for (let i = 0; i < missed; i++) s.add(NaN, NaN);
      s.passed = typeof passed === 'number' ? passed : -1;
      this.series.set(id, s);
    }
  }
}
