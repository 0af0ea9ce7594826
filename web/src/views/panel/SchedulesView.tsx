import { useState } from 'preact/hooks';
import { schedules, type Repeat } from '../../api/panel';
import { formatTime, localToIso } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.schedules;
const REPEATS: Repeat[] = ['none', 'hourly', 'daily', 'weekly'];
const PERMISSIONS = Object.keys(T.permission) as (keyof typeof T.permission)[];

export function SchedulesView() {
  const list = useLoad(() => schedules.list(), []);
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [when, setWhen] = useState('');
  const [repeat, setRepeat] = useState<Repeat>('none');
  const [granted, setGranted] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [rowError, setRowError] = useState<{ id: string; message: string } | null>(null);

  const create = async (event: Event) => {
    event.preventDefault();
    setError('');
    const next_run_at = localToIso(when);
    if (!next_run_at) return setError(T.badTime);
    setBusy(true);
    try {
      await schedules.create({ name, prompt, next_run_at, repeat, granted_permissions: granted });
      setName('');
      setPrompt('');
      setWhen('');
      setGranted([]);
      await list.reload();
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    setRowError(null);
    try {
      await schedules.remove(id);
      const current = list.value;
      if (current) list.setValue({ ...current, items: current.items.filter((s) => s.id !== id) });
    } catch (failure) {
      setRowError({ id, message: (failure as Error).message });
    }
  };

  const toggle = (id: string, on: boolean) => setGranted(on ? [...granted, id] : granted.filter((g) => g !== id));
  const available = list.value?.available;

  return (
    <div class="panel-section">
      {available === false && <p class="form-ok">{T.unavailable}</p>}
      <form class="form" onSubmit={(e) => void create(e)}>
        <label class="field">
          <span>{T.nameLabel}</span>
          <input name="schedule-name" maxLength={120} value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{T.promptLabel}</span>
          <textarea name="schedule-prompt" rows={3} value={prompt} onInput={(e) => setPrompt(e.currentTarget.value)} />
        </label>
        <div class="input-row">
          <label class="field">
            <span>{T.timeLabel}</span>
            <input
              name="schedule-time"
              type="datetime-local"
              value={when}
              onInput={(e) => setWhen(e.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span>{T.repeatLabel}</span>
            <select name="schedule-repeat" value={repeat} onChange={(e) => setRepeat(e.currentTarget.value as Repeat)}>
              {REPEATS.map((r) => (
                <option key={r} value={r}>
                  {T.repeat[r]}
                </option>
              ))}
            </select>
          </label>
        </div>
        <fieldset class="consents">
          <legend>{T.permissionsLabel}</legend>
          {PERMISSIONS.map((id) => (
            <label key={id} class="check">
              <input
                type="checkbox"
                checked={granted.includes(id)}
                onChange={(e) => toggle(id, e.currentTarget.checked)}
              />
              {T.permission[id]}
            </label>
          ))}
        </fieldset>
        <ErrorLine error={error} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={busy}>
            {busy ? T.creating : T.create}
          </button>
        </div>
      </form>
      <ErrorLine error={list.error} />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value?.items.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list" data-testid="schedule-list">
        {(list.value?.items ?? []).map((task) => (
          <li key={task.id} class="card-item">
            <div class="row-item">
              <strong>{task.name}</strong>
              <span class="badge">{T.repeat[task.repeat] ?? task.repeat}</span>
              <span class="badge">
                {task.enabled ? (T.status[task.last_status as keyof typeof T.status] ?? task.last_status) : T.stopped}
              </span>
              <span class="muted small">
                {T.next}：{formatTime(task.next_run_at)}
              </span>
              <button type="button" class="button small-button" onClick={() => void remove(task.id)}>
                {TEXT.delete}
              </button>
            </div>
            <p class="plain muted">{task.prompt}</p>
            {task.last_error && <p class="form-error">{task.last_error}</p>}
            {rowError?.id === task.id && <ErrorLine error={rowError.message} />}
          </li>
        ))}
      </ul>
    </div>
  );
}
