// Round steps for the chart's axes, so that no two labels read the same.

/**
 * An axis of `steps` equal steps, each a round number (1, 2 or 5 times a
 * power of ten, never below `least`), that reaches at least v.
 */
export function axis(v: number, steps: number, least: number): { step: number; max: number; decimals: number } {
  const want = Math.max(v, least * steps) / steps;
  const p = Math.pow(10, Math.floor(Math.log10(want)));
  let step = 10 * p;
  for (const m of [1, 2, 5]) {
    if (m * p >= want * (1 - 1e-9)) {
      step = m * p;
      break;
    }
  }
  return { step, max: step * steps, decimals: decimalsOf(step) };
}

/** The decimals that show a round step exactly (0.5 → 1, 0.02 → 2, 20 → 0). */
export function decimalsOf(step: number): number {
  let d = 0;
  while (d < 6 && Math.abs(Math.round(step * 10 ** d) - step * 10 ** d) > 1e-6 * 10 ** d) d++;
  return d;
}
