// Unsaved edits: while a view holds some, leaving it (another file, tab, screen or conversation, or the page
// itself) asks first.

import { signal } from '@preact/signals';

export const hasUnsaved = signal(false);
/** The step the user asked for while edits were unsaved, waiting for their answer. */
export const pendingLeave = signal<(() => void) | null>(null);

/** Runs `step` at once, or after the user agreed to drop the unsaved edits. */
export function leave(step: () => void): void {
  if (hasUnsaved.value) pendingLeave.value = step;
  else step();
}

export function confirmLeave(): void {
  const step = pendingLeave.value;
  pendingLeave.value = null;
  hasUnsaved.value = false;
  step?.();
}

export function cancelLeave(): void {
  pendingLeave.value = null;
}

if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', (event) => {
    if (!hasUnsaved.value) return;
    event.preventDefault();
    event.returnValue = '';
  });
}
