// Hand-drawn canvas plots: a sparkline per port row and the larger chart of
// the selected port. Both take the device pixel ratio into account, so lines
// stay sharp at 200 % scaling.

import { axis, decimalsOf } from './axis';
import { SAMPLES, Series } from './history';

const INK = '#5fd3b3';
const INK_LAT = '#e0b25c';
const GRID = 'rgba(255,255,255,0.08)';
const LABEL = '#8a9a9e';

// Canvas sizes come from a ResizeObserver: reading clientWidth while a tick
// is writing to the document would force a layout for every plot.
const sizes = new WeakMap<Element, { w: number; h: number }>();
let resized: (() => void) | null = null;
const observer = new ResizeObserver((entries) => {
  for (const e of entries) sizes.set(e.target, { w: e.contentRect.width, h: e.contentRect.height });
  resized?.();
});

/** Called after plot canvases got a new size (also their first), so they can be drawn again. */
export function onPlotsResized(fn: () => void): void {
  resized = fn;
}

function size(canvas: HTMLCanvasElement): { w: number; h: number } {
  let s = sizes.get(canvas);
  if (!s) {
    observer.observe(canvas);
    s = { w: 0, h: 0 };
    sizes.set(canvas, s);
  }
  return s;
}

function fit(canvas: HTMLCanvasElement, w: number, h: number): CanvasRenderingContext2D | null {
  const ratio = window.devicePixelRatio || 1;
  const pw = Math.max(1, Math.round(w * ratio));
  const ph = Math.max(1, Math.round(h * ratio));
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

// A sample with no value breaks the line: the next one starts a new piece.
function line(
  ctx: CanvasRenderingContext2D,
  s: Series,
  values: Float32Array,
  x0: number,
  y0: number,
  w: number,
  h: number,
  max: number,
): void {
  if (s.count < 2 || max <= 0) return;
  ctx.beginPath();
  const step = w / (SAMPLES - 1);
  const start = SAMPLES - s.count;
  let drawing = false;
  for (let i = 0; i < s.count; i++) {
    const v = s.at(values, i);
    if (Number.isNaN(v)) {
      drawing = false;
      continue;
    }
    const x = x0 + (start + i) * step;
    const y = y0 + h - (Math.min(v, max) / max) * h;
    if (!drawing) {
      ctx.moveTo(x, y);
      // A lone sample between two gaps still shows, as a dot.
      const next = i + 1 < s.count ? s.at(values, i + 1) : NaN;
      if (Number.isNaN(next)) ctx.lineTo(x + 0.5, y);
    } else {
      ctx.lineTo(x, y);
    }
    drawing = true;
  }
  ctx.stroke();
}

export function drawSparkline(canvas: HTMLCanvasElement, s: Series | undefined): void {
  const { w, h } = size(canvas);
  if (!w || !h) return;
  const ctx = fit(canvas, w, h);
  if (!ctx || !s) return;
  const max = Math.max(1, s.max(s.rate));
  ctx.strokeStyle = INK;
  ctx.lineWidth = 1.25;
  line(ctx, s, s.rate, 0, 1, w, h - 2, max);
}

/** Labels of a latency axis: µs while it stays below a millisecond, else ms. */
function latLabel(us: number, a: { step: number; max: number; decimals: number }): string {
  if (a.max < 1000) return us.toFixed(a.decimals) + ' µs';
  return (us / 1000).toFixed(decimalsOf(a.step / 1000)) + ' ms';
}

const axesDrawn = new WeakMap<HTMLCanvasElement, string>();

/**
 * The chart is two canvases on top of each other: the axes, redrawn only when
 * the scale or the size changes (text is the costly part), and the lines.
 */
export function drawChart(axes: HTMLCanvasElement, lines: HTMLCanvasElement, s: Series | undefined): void {
  const { w, h } = size(lines);
  if (!w || !h) return;
  const left = 56,
    right = 64,
    top = 8,
    bottom = 18;
  const pw = w - left - right,
    ph = h - top - bottom;
  // Fewer grid lines when the chart is low, so the labels never overlap.
  const steps = ph < 90 ? 2 : 4;
  const rateAxis = axis(s ? s.max(s.rate) : 0, steps, 0.25);
  const latAxis = axis(s ? s.max(s.lat) : 0, steps, 0.25);
  const rateMax = rateAxis.max;
  const latMax = latAxis.max;
  const key = `${w}x${h}:${rateMax}:${latMax}:${window.devicePixelRatio}`;
  if (axesDrawn.get(axes) !== key) {
    const ctx = fit(axes, w, h);
    if (!ctx) return;
    axesDrawn.set(axes, key);
    ctx.font = '11px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    ctx.strokeStyle = GRID;
    ctx.lineWidth = 1;
    for (let i = 0; i <= steps; i++) {
      const y = Math.round(top + (ph * i) / steps) + 0.5;
      ctx.beginPath();
      ctx.moveTo(left, y);
      ctx.lineTo(left + pw, y);
      ctx.stroke();
      ctx.fillStyle = INK;
      ctx.textAlign = 'right';
      ctx.fillText((rateAxis.step * (steps - i)).toFixed(rateAxis.decimals), left - 6, y);
      ctx.fillStyle = INK_LAT;
      ctx.textAlign = 'left';
      ctx.fillText(latLabel(latAxis.step * (steps - i), latAxis), left + pw + 6, y);
    }
    ctx.fillStyle = LABEL;
    ctx.textAlign = 'center';
    for (const sec of [60, 45, 30, 15, 0]) {
      ctx.fillText(sec ? `−${sec} s` : 'now', left + pw * (1 - sec / 60), h - 8);
    }
  }
  const ctx = fit(lines, w, h);
  if (!ctx || !s) return;
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = INK_LAT;
  line(ctx, s, s.lat, left, top, pw, ph, latMax);
  ctx.strokeStyle = INK;
  line(ctx, s, s.rate, left, top, pw, ph, rateMax);
}
