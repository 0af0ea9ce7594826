import { useState } from 'preact/hooks';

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
  return { busy, error, notice, run, setError };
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
