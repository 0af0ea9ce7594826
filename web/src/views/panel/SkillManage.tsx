import { useState } from 'preact/hooks';
import { skills, type InstalledSkill } from '../../api/panel';
import { formatTime, isRequired, riskLabel } from './logic';
import { TEXT } from './text';
import { ErrorLine } from './useLoad';

const T = TEXT.skills;

/** An installed skill's permissions to review and grant again, and the rules taught to it. */
export function SkillManage({ skill, onSaved }: { skill: InstalledSkill; onSaved: (saved: InstalledSkill) => void }) {
  const [granted, setGranted] = useState<string[]>(skill.granted_permissions ?? []);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');

  const run = async (action: () => Promise<InstalledSkill>, message: string) => {
    setBusy(true);
    setError('');
    setDone('');
    try {
      onSaved(await action());
      setDone(message);
      return true;
    } catch (failure) {
      setError((failure as Error).message);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const teach = async (event: Event) => {
    event.preventDefault();
    if (!note.trim()) return setError(T.noteNeeded);
    if (await run(() => skills.learn(skill.id, note), T.taught)) setNote('');
  };

  const rules = skill.learning ?? [];
  return (
    <details class="skill-manage" open={skill.permissions_review_required}>
      <summary>{T.manage}</summary>
      {skill.permissions.length > 0 && (
        <fieldset class="consents">
          <legend class="hint">{skill.permissions_review_required ? T.reviewHint : T.permissionsHint}</legend>
          {skill.permissions.map((permission) => (
            <label key={permission.id} class="check permission">
              <input
                type="checkbox"
                checked={granted.includes(permission.id)}
                onChange={(e) =>
                  setGranted(
                    e.currentTarget.checked ? [...granted, permission.id] : granted.filter((g) => g !== permission.id),
                  )
                }
              />
              <span>
                <strong>{permission.name}</strong>
                <span class={`badge risk-${permission.risk}`}>{riskLabel(permission.risk)}</span>
                {!isRequired(permission) && <span class="badge">{T.optional}</span>}
              </span>
            </label>
          ))}
          <button
            type="button"
            class="button small-button"
            disabled={busy}
            onClick={() => void run(() => skills.permissions(skill.id, granted), T.permissionsSaved)}
          >
            {T.savePermissions}
          </button>
        </fieldset>
      )}
      <h4 class="section-title">{T.rules(rules.length)}</h4>
      {rules.length === 0 && <p class="muted small">{T.noRules}</p>}
      <ol class="taught-rules">
        {rules.map((rule, i) => (
          <li key={i}>
            {rule.content} <span class="muted small">{formatTime(rule.created_at)}</span>
          </li>
        ))}
      </ol>
      <form class="form" onSubmit={(e) => void teach(e)}>
        <label class="field">
          <span>{T.teachLabel}</span>
          <textarea rows={2} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
        <div class="form-actions">
          <button type="submit" class="button small-button" disabled={busy}>
            {T.teach}
          </button>
        </div>
      </form>
      <ErrorLine error={error} />
      {done && (
        <p class="form-ok" role="status">
          {done}
        </p>
      )}
    </details>
  );
}
