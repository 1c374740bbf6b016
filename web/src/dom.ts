// Small helpers for building the document. Text from the native side only
// ever goes through textContent or attributes, never through markup.

type Attrs = Record<string, string | number | boolean | null | undefined>;
type Child = Node | string | null | undefined | false;

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Attrs = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') el.className = String(v);
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === 'string' ? document.createTextNode(c) : c);
  }
  return el;
}

/**
 * Sets text only when it changed: most values stay the same from tick to tick.
 * An element holding one text node is compared through that node, which is
 * far cheaper than reading textContent.
 */
export function setText(el: Node, text: string): void {
  const only = el.firstChild;
  if (only && only === el.lastChild && only.nodeType === 3) {
    if ((only as Text).data !== text) (only as Text).data = text;
  } else if (el.textContent !== text) {
    el.textContent = text;
  }
}

/** Hides or shows; writing the same value again would still invalidate style. */
export function setHidden(el: HTMLElement, hidden: boolean): void {
  if (el.hidden !== hidden) el.hidden = hidden;
}

export function setAttr(el: Element, name: string, value: string): void {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function toggleClass(el: Element, name: string, on: boolean): void {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

/** A button with role "switch"; calls onToggle with the wanted state. */
export function switchButton(label: string, onToggle: (on: boolean) => void): HTMLButtonElement {
  const b = h(
    'button',
    { type: 'button', role: 'switch', 'aria-checked': 'false', 'aria-label': label, class: 'switch' },
    h('span', { class: 'knob', 'aria-hidden': 'true' }),
  );
  b.addEventListener('click', () => onToggle(b.getAttribute('aria-checked') !== 'true'));
  return b;
}

export function setSwitch(b: HTMLButtonElement, on: boolean): void {
  setAttr(b, 'aria-checked', on ? 'true' : 'false');
}

const grouping = new Intl.NumberFormat('en-US');
export const fmtInt = (n: number): string => grouping.format(Math.round(n));

/** Bytes in at most three significant digits: 361 B, 1.41 KB, 36.2 MB, 931 GB. */
export function fmtBytes(n: number): string {
  if (n < 1024) return n + ' B';
  const units = [' KB', ' MB', ' GB', ' TB', ' PB'];
  let x = n / 1024;
  let u = 0;
  while (x >= 999.5 && u < units.length - 1) {
    x /= 1024;
    u++;
  }
  return (x < 9.995 ? x.toFixed(2) : x < 99.95 ? x.toFixed(1) : x.toFixed(0)) + units[u];
}

export function fmtRate(r: number): string {
  return r >= 100 ? fmtInt(r) : r.toFixed(1);
}

/** Microseconds, shown as µs below a millisecond, then as ms and s with three significant digits. */
export function fmtMicros(us: number): string {
  if (us < 999.5) return us.toFixed(0) + ' µs';
  const ms = us / 1000;
  if (ms < 9.995) return ms.toFixed(2) + ' ms';
  if (ms < 99.95) return ms.toFixed(1) + ' ms';
  if (ms < 999.5) return ms.toFixed(0) + ' ms';
  return (ms / 1000).toFixed(ms < 9995 ? 2 : 1) + ' s';
}

/** A count in at most six characters: 12.3 k, 123 k, 1.23 M, 12.3 M, … */
export function fmtShort(n: number): string {
  const units = ['', ' k', ' M', ' G', ' T', ' P'];
  const v = Math.round(n);
  if (v < 1000) return String(v);
  let u = 0;
  let x = v;
  while (x >= 999.5 && u < units.length - 1) {
    x /= 1000;
    u++;
  }
  const text = x < 9.995 ? x.toFixed(2) : x < 99.95 ? x.toFixed(1) : x.toFixed(0);
  return text + units[u];
}

/** A count with its digits grouped while below `fullBelow`, else short (12.3 k). */
export function fmtCount(n: number, fullBelow: number): string {
  return n < fullBelow ? fmtInt(n) : fmtShort(n);
}

/** Monitor time: microseconds since the engine started, as h:mm:ss.mmm. */
export function fmtTime(us: number): string {
  const ms = Math.floor(us / 1000);
  const h = Math.floor(ms / 3600000);
  const m = Math.floor(ms / 60000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  const frac = String(ms % 1000).padStart(3, '0');
  const mm = String(m).padStart(2, '0');
  const ss = String(s).padStart(2, '0');
  return (h ? h + ':' : '') + mm + ':' + ss + '.' + frac;
}
