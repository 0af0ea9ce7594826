import { useState } from 'preact/hooks';
import { settings as settingsApi } from '../../api/endpoints';
import type { PublicSettings } from '../../api/types';
import { desktop } from '../../desktop';
import { SaveFooter } from './Feedback';
import { TEXT } from './text';
import { useSave } from './useSave';

export function WorkspaceForm({ current }: { current: PublicSettings }) {
  const [workspace, setWorkspace] = useState(current.workspace);
  const [browserMode, setBrowserMode] = useState(current.browser_mode);
  const { busy, error, message, save, setError, setMessage } = useSave();
  const choose = async () => {
    setError('');
    setMessage('');
    try {
      const chosen = await settingsApi.selectWorkspace(workspace);
      if (chosen.workspace) {
        setWorkspace(chosen.workspace);
        setMessage(TEXT.chosen);
      }
    } catch (failure) {
      setError((failure as Error).message);
    }
  };
  const onSubmit = async (event: Event) => {
    event.preventDefault();
    const saved = await save({ workspace: workspace.trim(), browser_mode: browserMode });
    if (saved) setWorkspace(saved.workspace);
  };
  return (
    <form class="form settings-form" onSubmit={(e) => void onSubmit(e)}>
      <div class="field">
        <label for="settings-workspace">{TEXT.workspace}</label>
        <span class="input-row">
          <input
            id="settings-workspace"
            name="workspace"
            value={workspace}
            onInput={(e) => setWorkspace(e.currentTarget.value)}
            spellcheck={false}
          />
          {desktop.value && (
            <button type="button" class="button" onClick={() => void choose()}>
              {TEXT.choose}
            </button>
          )}
        </span>
      </div>
      <p class="hint">{TEXT.workspaceHint}</p>
      <fieldset class="field">
        <legend>{TEXT.browserMode}</legend>
        <label class="check">
          <input
            type="radio"
            name="browser_mode"
            value="isolated"
            checked={browserMode === 'isolated'}
            onChange={() => setBrowserMode('isolated')}
          />
          {TEXT.browserIsolated}
        </label>
        <label class="check">
          <input
            type="radio"
            name="browser_mode"
            value="existing"
            checked={browserMode === 'existing'}
            onChange={() => setBrowserMode('existing')}
          />
          {TEXT.browserExisting}
        </label>
      </fieldset>
      <SaveFooter busy={busy} error={error} message={message} />
    </form>
  );
}
