import { useEffect, useState } from 'preact/hooks';
import { hasUnsaved } from '../../state/unsaved';
import { files, type FileVersion } from '../../api/panel';
import { Outcome, useAction, useConfirm } from '../../components/action';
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
  // Each action reports in place: its failure as the API's message, its success as a short notice.
  const { busy: acting, error, notice, run: act, setError, setNotice } = useAction();
  const restoring = useConfirm<FileVersion>(async (version) => {
    await files.restore(path, version.id);
    restoring.close();
    setEditing(null);
    setNotice(T.restored);
    void preview.reload();
    void versions.reload();
    onChanged();
  });
  // A restore holds the file's other actions back as one of them would.
  const busy = acting || restoring.busy;
  const dirty = editing !== null && editing.content !== editing.original;
  useEffect(() => {
    hasUnsaved.value = dirty;
  }, [dirty]);
  useEffect(() => () => void (hasUnsaved.value = false), []);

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
      <Outcome error={error} notice={notice} />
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
              <button type="button" class="button small-button" onClick={() => restoring.ask(version)}>
                {T.restore}
              </button>
            </li>
          ))}
        </ul>
      </details>
      {restoring.pending && (
        <RestoreDialog
          path={path}
          version={restoring.pending}
          busy={busy}
          error={restoring.error}
          onConfirm={() => void restoring.confirm()}
          onClose={restoring.close}
        />
      )}
    </div>
  );
}
