// What the views share: the way to send commands, the page's own state and a
// way to receive the error notice that answers a command the user just gave.

import type { Command } from './bridge';
import type { History } from './history';
import type { Toast, ToastOptions } from './toasts';
import type { UiState, View } from './ui-state';

export interface ErrorTarget {
  show(text: string): void;
}

export interface Context {
  send(command: Command): void;
  ui: UiState;
  saveUi(): void;
  history: History;
  /** The next error notice (within a few seconds) is shown by target instead of as a toast. */
  expectError(target: ErrorTarget): void;
  /** Shows a notice of the page's own. */
  toast(text: string, kind: string, options?: ToastOptions): Toast;
  /** Selects a port; `reveal` also brings the Ports view and its row into sight. */
  select(id: number, reveal?: boolean): void;
  /** Shows one of the views. */
  showView(view: View): void;
}
