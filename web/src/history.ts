// Each port's rate and latency over the last minute, sampled every eighth
// tick (ticks come every 33 ms) into fixed rings, so the plots cost the same
// however long Korvel runs.

export const TICKS_PER_SAMPLE = 8;
export const SAMPLES = 228; // 228 x 8 x 33 ms = 60 s

export class Series {
  readonly rate = new Float32Array(SAMPLES);
  readonly lat = new Float32Array(SAMPLES);
  /** Index the next sample goes to. */
  head = 0;
  count = 0;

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
    for (let i = 0; i < this.count; i++) m = Math.max(m, this.at(values, i));
    return m;
  }
}

export class History {
  private series = new Map<number, Series>();
  private ticks = 0;

  /** Counts one tick and samples every port when a sample is due; returns true when it sampled. */
  sample(ports: ReadonlyArray<{ id: number; rate: number; lat: number }>): boolean {
    if (this.ticks++ % TICKS_PER_SAMPLE !== 0) return false;
    const seen = new Set<number>();
    for (const p of ports) {
      seen.add(p.id);
      let s = this.series.get(p.id);
      if (!s) this.series.set(p.id, (s = new Series()));
      s.add(p.rate, p.lat);
    }
    for (const id of this.series.keys()) if (!seen.has(id)) this.series.delete(id);
    return true;
  }

  get(id: number): Series | undefined {
    return this.series.get(id);
  }
}
