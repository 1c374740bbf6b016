// Notices as toasts. "ok" ones fade after a few seconds; errors stay until the
// user dismisses them, because they usually ask for something to be done. A
// toast that says again what one on screen says is not shown twice: the one
// there counts the repeats.

import { h, setText } from './dom';
import type { Notice } from './protocol';

const OK_MS = 5000;
const MAX_SHOWN = 6;

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastOptions {
  action?: ToastAction;
  /** Milliseconds until it goes by itself; 0 = stays until dismissed. Default: errors stay, others fade. */
  ms?: number;
  /** Called once when the toast goes, however it goes (dismissed, timed out, its action taken). */
  gone?: (how: 'dismissed' | 'timeout' | 'action' | 'closed') => void;
}

export interface Toast {
  readonly el: HTMLElement;
  setText(text: string): void;
  /** Takes the toast away without its action; `gone` is told "closed". */
  close(): void;
}

export class Toasts {
  readonly el = h('section', { class: 'toasts', 'aria-label': 'Notices' });
  private polite = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  private urgent = h('div', { class: 'sr-only', role: 'alert', 'aria-live': 'assertive' });
  private byText = new Map<string, { el: HTMLElement; count: HTMLElement; repeats: number }>();

  constructor() {
    this.el.append(this.polite, this.urgent);
  }

  show(n: Notice, options: ToastOptions = {}): Toast {
    const kind = n.kind === 'ok' || n.kind === 'error' || n.kind === 'warn' ? n.kind : 'info';
    const text = n.kind === 'hello' && !n.text ? 'The port engine is running again.' : n.text || n.kind;
    const key = kind + '\u0000' + text;
    const same = options.action || options.gone ? undefined : this.byText.get(key);
    if (same && same.el.isConnected) {
      same.repeats++;
      setText(same.count, `×${same.repeats}`);
      return { el: same.el, setText: () => {}, close: () => same.el.remove() };
    }
    const close = h('button', { type: 'button', class: 'toast-close', 'aria-label': 'Dismiss' }, '×');
    const body = h('span', { class: 'toast-text' }, text);
    const count = h('span', { class: 'toast-count' });
    const actionButton = options.action
      ? h('button', { type: 'button', class: 'toast-action' }, options.action.label)
      : null;
    const keep = !!(options.action || options.gone);
    const toast = h(
      'div',
      { class: 'toast ' + kind, 'data-kind': n.kind, 'data-keep': keep },
      body,
      count,
      actionButton,
      close,
    );
    let timer = 0;
    const finish = (how: 'dismissed' | 'timeout' | 'action' | 'closed') => {
      if (!toast.isConnected) return;
      clearTimeout(timer);
      toast.remove();
      this.byText.delete(key);
      options.gone?.(how);
    };
    close.addEventListener('click', () => finish('dismissed'));
    actionButton?.addEventListener('click', () => {
      options.action!.run();
      finish('action');
    });
    const ms = options.ms ?? (kind === 'error' ? 0 : OK_MS);
    if (ms > 0) timer = window.setTimeout(() => finish('timeout'), ms);
    this.el.append(toast);
    if (!keep) this.byText.set(key, { el: toast, count, repeats: 1 });
    const shown = this.el.querySelectorAll<HTMLElement>('.toast');
    // A burst of notices must not cover the page: the oldest that fade anyway go first.
    for (let i = 0; i < shown.length - MAX_SHOWN; i++)
      if (!shown[i].classList.contains('error') && !shown[i].dataset.keep) shown[i].remove();
    (kind === 'error' ? this.urgent : this.polite).textContent = text;
    return { el: toast, setText: (t) => setText(body, t), close: () => finish('closed') };
  }
}
