import { useState } from 'preact/hooks';
import { customSkills } from '../../api/account';
import { TEXT } from './text';
import { ErrorLine } from './useLoad';

const T = TEXT.skills;

/** A skill of the user's own: name, description and the instructions added to the agent. The answer of the
 *  route (a refusal in the release build) is shown in place. */
export function CustomSkillForm({ onCreated }: { onCreated: () => void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [instructions, setInstructions] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (event: Event) => {
    event.preventDefault();
    setError('');
    if (!name.trim() || !instructions.trim()) return setError(T.customNeed);
    setBusy(true);
    try {
      await customSkills.create({ name: name.trim(), description: description.trim(), instructions });
      setName('');
      setDescription('');
      setInstructions('');
      onCreated();
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <details class="card-item custom-skill">
      <summary>{T.customTitle}</summary>
      <form class="form" onSubmit={(e) => void submit(e)} data-testid="custom-skill-form">
        <label class="field">
          <span>{T.customName}</span>
          <input name="custom-name" maxLength={80} value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{T.customDescription}</span>
          <input
            name="custom-description"
            maxLength={300}
            value={description}
            onInput={(e) => setDescription(e.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span>{T.customInstructions}</span>
          <textarea
            name="custom-instructions"
            rows={4}
            value={instructions}
            onInput={(e) => setInstructions(e.currentTarget.value)}
          />
        </label>
        <ErrorLine error={error} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={busy}>
            {busy ? T.customCreating : T.customCreate}
          </button>
        </div>
      </form>
    </details>
  );
}
