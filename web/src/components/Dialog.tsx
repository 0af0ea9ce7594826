import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

const TEXT = { cancel: '取消', confirm: '确定' };

interface DialogProps {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  wide?: boolean;
  /** Where the focus goes when the element that opened the dialog is gone (e.g. a deleted row). */
  fallbackFocus?: () => HTMLElement | null;
}

/** A modal on the native dialog element: it traps focus, makes the page behind it inert and closes on Esc;
 *  focus goes back to where it was when the dialog closes. */
export function Dialog({ title, onClose, children, wide, fallbackFocus }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useRef(`dialog-${Math.random().toString(36).slice(2)}`).current;
  useEffect(() => {
    const dialog = ref.current!;
    const previous = document.activeElement as HTMLElement | null;
    dialog.showModal();
    const cancel = (event: Event) => {
      event.preventDefault();
      onClose();
    };
    dialog.addEventListener('cancel', cancel);
    return () => {
      dialog.removeEventListener('cancel', cancel);
      if (dialog.open) dialog.close();
      const target = previous?.isConnected ? previous : fallbackFocus?.();
      target?.focus?.();
    };
    // Once per dialog: showModal and the focus return belong to its lifetime, and the handler keeps the
    // onClose it opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <dialog ref={ref} class={wide ? 'dialog wide' : 'dialog'} aria-labelledby={titleId}>
      <h2 id={titleId} class="dialog-title">
        {title}
      </h2>
      {children}
    </dialog>
  );
}

interface ConfirmProps {
  title: string;
  message: string;
  confirmLabel?: string;
  danger?: boolean;
  busy?: boolean;
  error?: string;
  onConfirm: () => void;
  onClose: () => void;
  fallbackFocus?: () => HTMLElement | null;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  danger,
  busy,
  error,
  onConfirm,
  onClose,
  fallbackFocus,
}: ConfirmProps) {
  return (
    <Dialog title={title} onClose={onClose} fallbackFocus={fallbackFocus}>
      <p class="dialog-message">{message}</p>
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      <div class="dialog-actions">
        <button type="button" class="button" onClick={onClose} autofocus>
          {TEXT.cancel}
        </button>
        <button type="button" class={danger ? 'button danger' : 'button primary'} disabled={busy} onClick={onConfirm}>
          {confirmLabel ?? TEXT.confirm}
        </button>
      </div>
    </Dialog>
  );
}
