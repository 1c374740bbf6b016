// A button that opens a small box of choices. The box closes on Escape (the
// focus goes back to its button), on a click or focus outside it, once a
// choice is made, and when the view changes.

import { h, setAttr } from './dom';

export interface Menu {
  readonly el: HTMLElement;
  readonly button: HTMLButtonElement;
  readonly box: HTMLElement;
  close(refocus?: boolean): void;
}

const open = new Set<Menu>();
let seq = 0;

function closeOutside(target: EventTarget | null): void {
  for (const m of open) if (!(target instanceof Node && m.el.contains(target))) m.close(false);
}

document.addEventListener('pointerdown', (e) => closeOutside(e.target), true);
document.addEventListener('focusin', (e) => closeOutside(e.target));

export function closeMenus(): void {
  for (const m of open) m.close(false);
}

/**
 * label is the button's text; boxLabel names the group of choices. A box of
 * switches chosen several at a time passes closeOnChoice false.
 */
export function menu(label: string, boxLabel: string, closeOnChoice = true): Menu {
  const id = 'menu-' + ++seq;
  const button = h('button', { type: 'button', class: 'tool', 'aria-expanded': 'false', 'aria-controls': id }, label);
  const box = h('div', { class: 'menu-box', id, role: 'group', 'aria-label': boxLabel, hidden: true });
  const el = h('div', { class: 'menu' }, button, box);
  const m: Menu = {
    el,
    button,
    box,
    close(refocus = true) {
      if (box.hidden) return;
      box.hidden = true;
      setAttr(button, 'aria-expanded', 'false');
      open.delete(m);
      if (refocus) button.focus();
    },
  };
  button.addEventListener('click', () => {
    if (!box.hidden) return m.close();
    closeMenus();
    box.hidden = false;
    setAttr(button, 'aria-expanded', 'true');
    open.add(m);
    box.querySelector<HTMLElement>('button, input, select')?.focus();
  });
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || box.hidden) return;
    e.preventDefault();
    e.stopPropagation();
    m.close();
  });
  // A choice made closes the box: a button pressed or a box ticked.
  if (closeOnChoice) {
    box.addEventListener('click', (e) => {
      if ((e.target as Element).closest('button')) m.close();
    });
    box.addEventListener('change', () => m.close());
  }
  return m;
}
