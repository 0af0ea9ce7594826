import { useState } from 'preact/hooks';
import { changes as changesApi, type RunRecord, type UndoResult } from '../../api/changes';
import type { ApprovalPreview } from '../../api/types';
import { ConfirmDialog } from '../../components/Dialog';
import { PreviewView } from '../../components/PreviewView';
import { loadChanges } from '../../state/changes';

export const CHANGES_TEXT = {
  title: (n: number) => `本轮修改了 ${n} 个文件`,
  created: '新建',
  modified: '修改',
  changedSince: '之后又被修改过',
  showDiff: '查看差异',
  hideDiff: '收起差异',
  loadingDiff: '正在读取差异…',
  undo: '撤销本轮修改',
  force: '仍然撤销被再次修改的文件',
  confirmTitle: '撤销本轮修改',
  confirmMessage: (n: number) =>
    `将把本轮修改的 ${n} 个文件恢复为本轮之前的内容，本轮新建的文件会被删除。被替换和删除的内容都会先保存为版本，可在文件面板中找回。`,
  forceTitle: '仍然撤销',
  forceMessage: '这些文件在本轮之后又被修改过。继续会用本轮之前的内容覆盖之后的修改（之后的内容会先保存为版本）。',
  confirm: '撤销',
  undone: (r: UndoResult) => `已撤销：恢复 ${r.restored.length} 个文件，删除 ${r.removed.length} 个新建文件`,
  skipped: '未撤销：',
  failed: '撤销失败：',
};

type DiffState = { preview: ApprovalPreview } | { error: string } | 'loading';

/** The files one run changed, each with its diff against the version from before the run, and the undo. */
export function RunChanges({ sessionId, record }: { sessionId: string; record: RunRecord }) {
  const [diffs, setDiffs] = useState<Record<string, DiffState>>({});
  const [confirming, setConfirming] = useState<'undo' | 'force' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState<UndoResult | null>(null);
  const count = record.changes.length;

  const toggleDiff = async (path: string) => {
    if (diffs[path] && diffs[path] !== 'loading') {
      const next = { ...diffs };
      delete next[path];
      setDiffs(next);
      return;
    }
    setDiffs((d) => ({ ...d, [path]: 'loading' }));
    try {
      const preview = await changesApi.diff(sessionId, record.run_id, path);
      setDiffs((d) => ({ ...d, [path]: { preview } }));
    } catch (e) {
      setDiffs((d) => ({ ...d, [path]: { error: (e as Error).message } }));
    }
  };

  const undo = async (force: boolean) => {
    setBusy(true);
    setError('');
    try {
      setResult(await changesApi.undo(sessionId, record.run_id, force));
      setConfirming(null);
      setDiffs({});
      void loadChanges(sessionId);
    } catch (e) {
      setError(CHANGES_TEXT.failed + (e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="run-changes" aria-label={CHANGES_TEXT.title(count)} data-testid="run-changes">
      <header class="run-changes-head">
        <strong>{CHANGES_TEXT.title(count)}</strong>
        <button type="button" class="button danger small" onClick={() => setConfirming('undo')}>
          {CHANGES_TEXT.undo}
        </button>
      </header>
      <ul class="run-changes-list">
        {record.changes.map((change) => {
          const diff = diffs[change.path];
          return (
            <li key={change.path}>
              <div class="run-change">
                <span class={change.change === 'created' ? 'badge live' : 'badge'}>
                  {change.change === 'created' ? CHANGES_TEXT.created : CHANGES_TEXT.modified}
                </span>
                <code class="run-change-path">{change.path}</code>
                {change.changed_since && <span class="muted small">{CHANGES_TEXT.changedSince}</span>}
                <button
                  type="button"
                  class="link-button"
                  aria-expanded={Boolean(diff && diff !== 'loading')}
                  onClick={() => void toggleDiff(change.path)}
                >
                  {diff && diff !== 'loading' ? CHANGES_TEXT.hideDiff : CHANGES_TEXT.showDiff}
                </button>
              </div>
              {diff === 'loading' && <p class="muted small">{CHANGES_TEXT.loadingDiff}</p>}
              {diff && diff !== 'loading' && 'error' in diff && (
                <p class="form-error" role="alert">
                  {diff.error}
                </p>
              )}
              {diff && diff !== 'loading' && 'preview' in diff && <PreviewView preview={diff.preview} />}
            </li>
          );
        })}
      </ul>
      {result && (
        <div class="run-changes-result" role="status">
          <p>{CHANGES_TEXT.undone(result)}</p>
          {result.skipped.length > 0 && (
            <>
              <p class="muted small">{CHANGES_TEXT.skipped}</p>
              <ul class="run-changes-skipped">
                {result.skipped.map((s) => (
                  <li key={s.path}>
                    <code>{s.path}</code>：{s.reason}
                  </li>
                ))}
              </ul>
              <button type="button" class="button small" onClick={() => setConfirming('force')}>
                {CHANGES_TEXT.force}
              </button>
            </>
          )}
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          title={confirming === 'force' ? CHANGES_TEXT.forceTitle : CHANGES_TEXT.confirmTitle}
          message={confirming === 'force' ? CHANGES_TEXT.forceMessage : CHANGES_TEXT.confirmMessage(count)}
          confirmLabel={CHANGES_TEXT.confirm}
          danger
          busy={busy}
          error={error}
          onConfirm={() => void undo(confirming === 'force')}
          onClose={() => {
            setConfirming(null);
            setError('');
          }}
        />
      )}
    </section>
  );
}
