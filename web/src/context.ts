// What the views share: the way to send commands, the page's own state and a
// way to receive the error notice that answers a command the user just gave.

import type { Command } from './bridge';
import type { History } from './history';
import type { UiState } from './ui-state';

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
  /** Shows a notice of the page's own, with an optional action. */
  toast(text: string, kind: string, action?: { label: string; run: () => void }): void;
  select(id: number): void;
}
