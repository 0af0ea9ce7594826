import { useState } from 'preact/hooks';
import { ConfirmDialog } from './Dialog';

/** One action at a time with its outcome shown in place: the API's message on failure, a short notice on
 *  success. `run` answers whether it succeeded. */
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const run = async (action: () => Promise<string | void>): Promise<boolean> => {
    setBusy(true);
    setError('');
    setNotice('');
    try {
      const message = await action();
      if (message) setNotice(message);
      return true;
    } catch (failure) {
      setError((failure as Error).message);
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, notice, run, setError, setNotice };
}

/** Something waiting for the user's yes in a confirmation dialog, with the dialog's busy mark and the API's
 *  message when the action failed. `act` closes the dialog itself, where it suits it. */
export function useConfirm<T>(act: (item: T) => Promise<void>) {
  const [pending, setPending] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const ask = (item: T) => {
    setError('');
    setPending(item);
  };
  const confirm = async () => {
    if (pending === null) return;
    setBusy(true);
    setError('');
    try {
      await act(pending);
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return { pending, busy, error, ask, confirm, close: () => setPending(null) };
}

/** The danger confirmation for what waits in `confirm`, with the texts for it; `showBusy` disables its
 *  button while the action runs. */
export function ConfirmPending<T>({
  confirm,
  texts,
  showBusy = false,
}: {
  confirm: ReturnType<typeof useConfirm<T>>;
  texts: (item: T) => { title: string; message: string; confirmLabel: string };
  showBusy?: boolean;
}) {
  if (confirm.pending === null) return null;
  return (
    <ConfirmDialog
      {...texts(confirm.pending)}
      danger
      busy={showBusy && confirm.busy}
      error={confirm.error}
      onConfirm={() => void confirm.confirm()}
      onClose={confirm.close}
    />
  );
}

export function Outcome({ error, notice }: { error: string; notice: string }) {
  return (
    <>
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      {notice && (
        <p class="form-ok" role="status">
          {notice}
        </p>
      )}
    </>
  );
}
