import { useState } from 'preact/hooks';
import { skills, type InstalledSkill } from '../../api/panel';
import { Outcome, useAction } from '../../components/action';
import { formatTime } from './logic';
import { PermissionChecks } from './PermissionChecks';
import { TEXT } from './text';

const T = TEXT.skills;

/** An installed skill's permissions to review and grant again, and the rules taught to it. */
export function SkillManage({ skill, onSaved }: { skill: InstalledSkill; onSaved: (saved: InstalledSkill) => void }) {
  const [granted, setGranted] = useState<string[]>(skill.granted_permissions ?? []);
  const [note, setNote] = useState('');
  const action = useAction();
  const { busy, error, notice, setError } = action;
  // The skill as saved goes to the list; the message shows once it is there.
  const run = (save: () => Promise<InstalledSkill>, message: string) =>
    action.run(async () => {
      onSaved(await save());
      return message;
    });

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
          <PermissionChecks permissions={skill.permissions} granted={granted} onChange={setGranted} />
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
      <Outcome error={error} notice={notice} />
    </details>
  );
}
