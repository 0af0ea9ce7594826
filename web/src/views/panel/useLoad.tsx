import { useCallback, useEffect, useState } from 'preact/hooks';

/** Loads a value and keeps the failure's message for showing in place; `reload` asks again. */
export function useLoad<T>(load: () => Promise<T>, deps: unknown[]) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const reload = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      setValue(await load());
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setLoading(false);
    }
    // The caller's list says when to load again (`load` is a new closure every render).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  useEffect(() => void reload(), [reload]);
  return { value, setValue, error, loading, reload };
}

export function ErrorLine({ error }: { error: string }) {
  if (!error) return null;
  return (
    <p class="form-error" role="alert">
      {error}
    </p>
  );
}
