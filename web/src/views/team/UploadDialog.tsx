import { useState } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import { enterpriseSpace } from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { useLoad } from '../panel/useLoad';
import { TEXT } from './text';

const T = TEXT.upload;

export interface UploadTarget {
  kind: 'chat' | 'file';
  /** The conversation id or the workspace-relative path. */
  source: string;
  title: string;
}

/** Puts a conversation or a file into one of the organisation's spaces. Whether administrators may read
 *  it is the user's explicit choice, off until ticked. */
export function UploadDialog({ target, onClose }: { target: UploadTarget; onClose: () => void }) {
  const spaces = useLoad(() => enterpriseSpace.spaces(), []);
  const [space, setSpace] = useState('');
  const [consent, setConsent] = useState(false);
  const action = useAction();
  const list = spaces.value ?? [];
  const chosen = space || list[0]?.id || '';

  const upload = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer =
        target.kind === 'chat'
          ? await enterpriseSpace.uploadChat(target.source, chosen, consent)
          : await enterpriseSpace.uploadFile(target.source, chosen, consent);
      return answer.message || `已上传到 ${answer.upload?.space_name ?? ''}`;
    });
  };

  return (
    <Dialog title={target.kind === 'chat' ? T.chatTitle : T.fileTitle} onClose={onClose} wide>
      <form class="form" onSubmit={upload} data-testid="upload-dialog">
        <p class="dialog-message">{target.kind === 'chat' ? T.chatLead(target.title) : T.fileLead(target.source)}</p>
        {spaces.loading && <p class="muted small">{TEXT.loading}</p>}
        <Outcome error={spaces.error} notice="" />
        {spaces.value && list.length === 0 && <p class="muted">{T.noSpaces}</p>}
        {list.length > 0 && (
          <label class="field">
            <span>{T.space}</span>
            <select value={chosen} onChange={(e) => setSpace(e.currentTarget.value)}>
              {list.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.is_default ? `${s.name}（${TEXT.uploads.defaultSpace}）` : s.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label class="check">
          <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.currentTarget.checked)} />
          <span>{T.consent}</span>
        </label>
        <p class="hint">{T.consentHint}</p>
        <Outcome error={action.error} notice={action.notice} />
        <div class="dialog-actions">
          <button type="button" class="button" onClick={onClose}>
            {action.notice ? '关闭' : TEXT.cancel}
          </button>
          <button type="submit" class="button primary" disabled={action.busy || !chosen}>
            {action.busy ? T.uploading : T.submit}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
