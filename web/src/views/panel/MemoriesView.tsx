import { useState } from 'preact/hooks';
import { memories, type Memory } from '../../api/panel';
import { ConfirmPending, useConfirm } from '../../components/action';
import { formatTime } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.memories;

function MemoryEditor({
  memory,
  onSaved,
  onCancel,
}: {
  memory: Memory;
  onSaved: (m: Memory) => void;
  onCancel: () => void;
}) {
  const [title, setTitle] = useState(memory.title);
  const [content, setContent] = useState(memory.content);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const save = async (event: Event) => {
    event.preventDefault();
    setError('');
    if (!title.trim() || !content.trim()) return setError(T.needBoth);
    setBusy(true);
    try {
      onSaved(await memories.update({ id: memory.id, title, content, enabled: memory.enabled }));
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form class="form" onSubmit={(e) => void save(e)} data-testid="memory-editor">
      <label class="field">
        <span>{T.titleLabel}</span>
        <input maxLength={120} value={title} onInput={(e) => setTitle(e.currentTarget.value)} autofocus />
      </label>
      <label class="field">
        <span>{T.contentLabel}</span>
        <textarea rows={3} value={content} onInput={(e) => setContent(e.currentTarget.value)} />
      </label>
      <ErrorLine error={error} />
      <div class="form-actions">
        <button type="submit" class="button primary" disabled={busy}>
          {T.save}
        </button>
        <button type="button" class="button" onClick={onCancel}>
          {TEXT.cancel}
        </button>
      </div>
    </form>
  );
}

export function MemoriesView() {
  const list = useLoad(() => memories.list(), []);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [rowError, setRowError] = useState<{ id: string; message: string } | null>(null);
  const [editing, setEditing] = useState<string | null>(null);

  const replace = (saved: Memory) => list.setValue((list.value ?? []).map((m) => (m.id === saved.id ? saved : m)));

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

  const toggle = async (memory: Memory) => {
    setRowError(null);
    try {
      replace(await memories.update({ ...memory, enabled: !memory.enabled }));
    } catch (failure) {
      setRowError({ id: memory.id, message: (failure as Error).message });
    }
  };

  const removing = useConfirm<Memory>(async (memory) => {
    await memories.remove(memory.id);
    list.setValue((list.value ?? []).filter((m) => m.id !== memory.id));
    removing.close();
  });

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
            {editing === memory.id ? (
              <MemoryEditor
                memory={memory}
                onSaved={(saved) => {
                  replace(saved);
                  setEditing(null);
                }}
                onCancel={() => setEditing(null)}
              />
            ) : (
              <>
                <div class="row-item">
                  <strong>{memory.title}</strong>
                  {!memory.enabled && <span class="badge">{T.off}</span>}
                  <span class="muted small">{formatTime(memory.updated_at)}</span>
                  <button type="button" class="button small-button" onClick={() => setEditing(memory.id)}>
                    {T.edit}
                  </button>
                  <button type="button" class="button small-button" onClick={() => void toggle(memory)}>
                    {memory.enabled ? T.disable : T.enable}
                  </button>
                  <button type="button" class="button small-button" onClick={() => removing.ask(memory)}>
                    {TEXT.delete}
                  </button>
                </div>
                <p class="plain">{memory.content}</p>
              </>
            )}
            {rowError?.id === memory.id && <ErrorLine error={rowError.message} />}
          </li>
        ))}
      </ul>
      <ConfirmPending
        confirm={removing}
        texts={(memory) => ({
          title: T.deleteTitle(memory.title),
          message: T.deleteMessage,
          confirmLabel: TEXT.delete,
        })}
      />
    </div>
  );
}
