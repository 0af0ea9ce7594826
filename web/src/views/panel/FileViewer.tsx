import { useEffect, useState } from 'preact/hooks';
import { hasUnsaved } from '../../state/unsaved';
import { files, type FileVersion } from '../../api/panel';
import { formatSize, formatTime } from './logic';
import { PreviewBody } from './PreviewBody';
import { RestoreDialog } from './RestoreDialog';
import { UploadButton } from '../team/UploadButton';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.files;

interface Editing {
  content: string;
  original: string;
}

export function FileViewer({ path, onChanged }: { path: string; onChanged: () => void }) {
  const preview = useLoad(() => files.preview(path), [path]);
  const versions = useLoad(() => files.versions(path), [path]);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [restoring, setRestoring] = useState<FileVersion | null>(null);
  const [restoreError, setRestoreError] = useState('');
  const dirty = editing !== null && editing.content !== editing.original;
  useEffect(() => {
    hasUnsaved.value = dirty;
  }, [dirty]);
  useEffect(() => () => void (hasUnsaved.value = false), []);

  // Each action reports in place: its failure as the API's message, its success as a short notice.
  const act = async (action: () => Promise<string | void>) => {
    setBusy(true);
    setError('');
    setNotice('');
    try {
      const message = await action();
      if (message) setNotice(message);
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const startEdit = () =>
    act(async () => {
      const text = await files.read(path);
      if (text.truncated) return void setError(T.truncated(text.total_lines));
      setEditing({ content: text.content, original: text.content });
    });

  const save = () =>
    act(async () => {
      if (!editing) return;
      const result = await files.save(path, editing.content);
      setEditing(null);
      void preview.reload();
      void versions.reload();
      onChanged();
      return T.saved(result.action, result.bytes);
    });

  const copy = () =>
    act(async () => {
      const result = await files.copy(path);
      onChanged();
      return T.copied(result.name);
    });

  const open = () => act(async () => void (await files.open(path)));

  const restore = async () => {
    if (!restoring) return;
    setBusy(true);
    setRestoreError('');
    try {
      await files.restore(path, restoring.id);
      setRestoring(null);
      setEditing(null);
      setNotice(T.restored);
      void preview.reload();
      void versions.reload();
      onChanged();
    } catch (failure) {
      setRestoreError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const data = preview.value;
  const editable = data && (data.kind === 'code' || data.kind === 'web');
  return (
    <div class="file-viewer" data-testid="file-viewer">
      <header class="file-viewer-head">
        <h3 class="file-viewer-title" title={path}>
          {data?.name ?? path}
        </h3>
        {data && <span class="muted small">{formatSize(data.size)}</span>}
        <div class="file-actions">
          {editing ? (
            <>
              <button
                type="button"
                class="button primary"
                disabled={busy}
                onClick={() => void save()}
                title={T.saveKeys}
              >
                {busy ? T.saving : T.save}
              </button>
              {dirty && <span class="badge warn">{T.unsaved}</span>}
              <button type="button" class="button" disabled={busy} onClick={() => setEditing(null)}>
                {T.discard}
              </button>
            </>
          ) : (
            <>
              {editable && (
                <button type="button" class="button" disabled={busy} onClick={() => void startEdit()}>
                  {T.edit}
                </button>
              )}
              <button type="button" class="button" disabled={busy} onClick={() => void copy()}>
                {T.copy}
              </button>
              <button type="button" class="button" disabled={busy} onClick={() => void open()}>
                {T.open}
              </button>
              <UploadButton target={{ kind: 'file', source: path, title: data?.name ?? path }} />
            </>
          )}
        </div>
      </header>
      <ErrorLine error={error} />
      {notice && (
        <p class="form-ok" role="status">
          {notice}
        </p>
      )}
      <ErrorLine error={preview.error} />
      {preview.loading && <p class="muted small">{TEXT.loading}</p>}
      {editing ? (
        <textarea
          class="file-editor"
          data-dirty={dirty ? 'true' : undefined}
          aria-label={T.editorLabel}
          spellcheck={false}
          value={editing.content}
          onInput={(e) => setEditing({ ...editing, content: e.currentTarget.value })}
          onKeyDown={(e) => {
            // Ctrl+S (⌘S) saves, as in any editor, instead of the browser's "save page".
            if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
              e.preventDefault();
              if (!busy) void save();
            }
          }}
        />
      ) : (
        data && <PreviewBody preview={data} />
      )}
      <details class="file-versions">
        <summary>{T.versions}</summary>
        <ErrorLine error={versions.error} />
        {versions.value && versions.value.length === 0 && <p class="muted small">{T.noVersions}</p>}
        <ul class="plain-list">
          {(versions.value ?? []).map((version) => (
            <li key={version.id} class="row-item">
              <span>{formatTime(version.created_at, true)}</span>
              <span class="muted small">{formatSize(version.size)}</span>
              <button
                type="button"
                class="button small-button"
                onClick={() => {
                  setRestoreError('');
                  setRestoring(version);
                }}
              >
                {T.restore}
              </button>
            </li>
          ))}
        </ul>
      </details>
      {restoring && (
        <RestoreDialog
          path={path}
          version={restoring}
          busy={busy}
          error={restoreError}
          onConfirm={() => void restore()}
          onClose={() => setRestoring(null)}
        />
      )}
    </div>
  );
}
