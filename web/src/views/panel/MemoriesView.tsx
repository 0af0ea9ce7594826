import { useState } from 'preact/hooks';
import { memories } from '../../api/panel';
import { formatTime } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.memories;

export function MemoriesView() {
  const list = useLoad(() => memories.list(), []);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [rowError, setRowError] = useState<{ id: string; message: string } | null>(null);

  const add = async (event: Event) => {
    event.preventDefault();
    setError('');
    if (!title.trim() || !content.trim()) return setError(T.needBoth);
    setBusy(true);
    try {
      const saved = await memories.add(title, content);
      list.setValue([saved, ...(list.value ?? []).filter((m) => m.id !== saved.id)]);
      setTitle('');
      setContent('');
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    setRowError(null);
    try {
      await memories.remove(id);
      list.setValue((list.value ?? []).filter((m) => m.id !== id));
    } catch (failure) {
      setRowError({ id, message: (failure as Error).message });
    }
  };

  return (
    <div class="panel-section">
      <p class="muted">{T.hint}</p>
      <form class="form" onSubmit={(e) => void add(e)}>
        <label class="field">
          <span>{T.titleLabel}</span>
          <input name="memory-title" maxLength={120} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{T.contentLabel}</span>
          <textarea name="memory-content" rows={3} value={content} onInput={(e) => setContent(e.currentTarget.value)} />
        </label>
        <ErrorLine error={error} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={busy}>
            {busy ? T.adding : T.add}
          </button>
        </div>
      </form>
      <ErrorLine error={list.error} />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value?.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list" data-testid="memory-list">
        {(list.value ?? []).map((memory) => (
          <li key={memory.id} class="card-item">
            <div class="row-item">
              <strong>{memory.title}</strong>
              {!memory.enabled && <span class="badge">{T.off}</span>}
              <span class="muted small">{formatTime(memory.updated_at)}</span>
              <button type="button" class="button small-button" onClick={() => void remove(memory.id)}>
                {TEXT.delete}
              </button>
            </div>
            <p class="plain">{memory.content}</p>
            {rowError?.id === memory.id && <ErrorLine error={rowError.message} />}
          </li>
        ))}
      </ul>
    </div>
  );
}
