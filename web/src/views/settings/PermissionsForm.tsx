import { useState } from 'preact/hooks';
import type { Policy, PolicyField, PublicSettings } from '../../api/types';
import { SaveFooter } from './Feedback';
import { TEXT } from './text';
import { useSave } from './useSave';

const FIELDS = Object.keys(TEXT.policies) as PolicyField[];
const VALUES: Policy[] = ['ask', 'always', 'never'];

export function PermissionsForm({ current }: { current: PublicSettings }) {
  const [policies, setPolicies] = useState(
    () => Object.fromEntries(FIELDS.map((f) => [f, current[f]])) as Record<PolicyField, Policy>,
  );
  const [maxSteps, setMaxSteps] = useState(String(current.max_steps));
  const { busy, error, message, save } = useSave();
  const onSubmit = async (event: Event) => {
    event.preventDefault();
    const saved = await save({ ...policies, max_steps: maxSteps.trim() as unknown as number });
    if (saved) setMaxSteps(String(saved.max_steps));
  };
  return (
    <form class="form settings-form" onSubmit={(e) => void onSubmit(e)}>
      <p class="muted">{TEXT.permissionsLead}</p>
      <div class="policy-grid">
        {FIELDS.map((field) => (
          <label class="field" key={field}>
            <span>{TEXT.policies[field]}</span>
            <select
              name={field}
              value={policies[field]}
              onChange={(e) => setPolicies({ ...policies, [field]: e.currentTarget.value as Policy })}
            >
              {VALUES.map((value) => (
                <option key={value} value={value}>
                  {TEXT.policyValues[value]}
                </option>
              ))}
            </select>
          </label>
        ))}
      </div>
      <label class="field narrow">
        <span>{TEXT.maxSteps}</span>
        <input
          name="max_steps"
          type="number"
          min={1}
          max={100}
          step={1}
          value={maxSteps}
          onInput={(e) => setMaxSteps(e.currentTarget.value)}
        />
      </label>
      <SaveFooter busy={busy} error={error} message={message} />
    </form>
  );
}
