// Notices as toasts. "ok" ones fade after a few seconds; errors stay until the
// user dismisses them, because they usually ask for something to be done.

import { h } from './dom';
import type { Notice } from './protocol';

const OK_MS = 5000;
const MAX_SHOWN = 6;

export class Toasts {
  readonly el = h('div', { class: 'toasts', 'aria-label': 'Notices' });
  private polite = h('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  private urgent = h('div', { class: 'sr-only', role: 'alert', 'aria-live': 'assertive' });

  constructor() {
    this.el.append(this.polite, this.urgent);
  }

  show(n: Notice, action?: { label: string; run: () => void }): HTMLElement {
    const kind = n.kind === 'ok' || n.kind === 'error' ? n.kind : 'info';
    const text = n.kind === 'hello' && !n.text ? 'The port engine is running again.' : n.text || n.kind;
    const close = h('button', { type: 'button', class: 'toast-close', 'aria-label': 'Dismiss' }, '×');
    const toast = h('div', { class: 'toast ' + kind, 'data-kind': n.kind },
      h('span', { class: 'toast-text' }, text),
      action ? h('button', { type: 'button', class: 'toast-action' }, action.label) : null,
      close);
    const remove = () => toast.remove();
    close.addEventListener('click', remove);
    if (action) {
      toast.querySelector('.toast-action')!.addEventListener('click', () => {
        action.run();
        remove();
      });
    }
    if (kind !== 'error') setTimeout(remove, OK_MS);
    this.el.append(toast);
    const shown = this.el.querySelectorAll('.toast');
    // A burst of notices must not cover the page: the oldest ok ones go first.
    for (let i = 0; i < shown.length - MAX_SHOWN; i++) if (!shown[i].classList.contains('error')) shown[i].remove();
    (kind === 'error' ? this.urgent : this.polite).textContent = text;
    return toast;
  }
}
