import { Dialog } from '../../components/Dialog';
import { files, type FileVersion } from '../../api/panel';
import { lineDiff } from './diff';
import { formatTime } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.files;

interface Props {
  path: string;
  version: FileVersion;
  busy: boolean;
  error: string;
  onConfirm: () => void;
  onClose: () => void;
}

/** The confirmation of a restore, with what it changes: the current text against the version's, line by
 *  line. A version that cannot be compared (not text, too large) can still be restored. */
export function RestoreDialog({ path, version, busy, error, onConfirm, onClose }: Props) {
  const compared = useLoad(async () => {
    const [current, old] = await Promise.all([files.read(path), files.version(path, version.id)]);
    return { diff: lineDiff(current.content, old.content), partial: current.truncated };
  }, [path, version.id]);
  const diff = compared.value?.diff;
  const changed = diff?.some((line) => line.kind !== 'gap' && line.kind !== 'same');
  return (
    <Dialog title={T.restoreTitle} onClose={onClose} wide>
      <p class="dialog-message">{T.restoreMessage(formatTime(version.created_at, true))}</p>
      <section class="restore-diff" aria-label={T.diffTitle} data-testid="restore-diff">
        {compared.loading && <p class="muted small">{T.diffLoading}</p>}
        {compared.error && <p class="muted small">{T.diffFailed(compared.error)}</p>}
        {compared.value && diff === null && <p class="muted small">{T.diffTooLong}</p>}
        {compared.value && diff && !changed && <p class="muted small">{T.diffSame}</p>}
        {diff && changed && (
          <>
            <p class="muted small">{T.diffLegend}</p>
            {compared.value?.partial && <p class="hint warn">{T.diffPartial}</p>}
            <pre class="diff scroll-text">
              {diff.map((line, i) =>
                line.kind === 'gap' ? (
                  <span key={i} class="diff-gap">
                    {T.diffGap(line.count)}
                  </span>
                ) : (
                  <span key={i} class={`diff-${line.kind}`}>
                    {line.kind === 'add' ? '+ ' : line.kind === 'del' ? '- ' : '  '}
                    {line.text}
                  </span>
                ),
              )}
            </pre>
          </>
        )}
      </section>
      <ErrorLine error={error} />
      <div class="dialog-actions">
        <button type="button" class="button" onClick={onClose}>
          {TEXT.cancel}
        </button>
        <button type="button" class="button primary" disabled={busy} onClick={onConfirm}>
          {T.restore}
        </button>
      </div>
    </Dialog>
  );
}
