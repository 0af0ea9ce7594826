import { useState } from 'preact/hooks';
import { schedules, type Repeat, type Schedule } from '../../api/panel';
import { ConfirmPending, useConfirm } from '../../components/action';
import { screen } from '../../state/app';
import { loadSessions, openSession } from '../../state/chat';
import { formatTime, isoToLocal, localToIso, scheduleState } from './logic';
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
  // The task whose values the form holds; saving sends the whole record with them changed.
  const [editing, setEditing] = useState<Schedule | null>(null);

  const fill = (task: Schedule | null) => {
    setEditing(task);
    setError('');
    setName(task?.name ?? '');
    setPrompt(task?.prompt ?? '');
    setWhen(task ? isoToLocal(task.next_run_at) : '');
    setRepeat(task?.repeat ?? 'none');
    setGranted(task?.granted_permissions ?? []);
    if (task) document.querySelector<HTMLInputElement>('input[name="schedule-name"]')?.focus();
  };

  const create = async (event: Event) => {
    event.preventDefault();
    setError('');
    const next_run_at = localToIso(when);
    if (!next_run_at) return setError(T.badTime);
    setBusy(true);
    try {
      const draft = { name, prompt, next_run_at, repeat, granted_permissions: granted };
      // A finished one-off task given a new time is scheduled again; a paused one stays paused.
      const enabled = editing && (scheduleState(editing) === 'completed' || editing.enabled);
      await schedules.create(editing ? { ...editing, ...draft, enabled: Boolean(enabled) } : draft);
      fill(null);
      await list.reload();
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const removing = useConfirm<Schedule>(async ({ id }) => {
    await schedules.remove(id);
    const current = list.value;
    if (current) list.setValue({ ...current, items: current.items.filter((s) => s.id !== id) });
    removing.close();
  });

  // Pausing and resuming save the whole record with `enabled` changed; the server checks it as a new one.
  const setEnabled = async (task: Schedule, enabled: boolean) => {
    setRowError(null);
    try {
      const saved = await schedules.create({ ...task, enabled });
      const current = list.value;
      if (current) list.setValue({ ...current, items: current.items.map((s) => (s.id === task.id ? saved : s)) });
    } catch (failure) {
      setRowError({ id: task.id, message: (failure as Error).message });
    }
  };

  // The run's conversation was made by the scheduler: the list learns of it first, so it shows its title.
  const openRun = (id: string) => {
    screen.value = 'chat';
    void loadSessions();
    void openSession(id);
  };

  const toggle = (id: string, on: boolean) => setGranted(on ? [...granted, id] : granted.filter((g) => g !== id));
  const available = list.value?.available;

  return (
    <div class="panel-section">
      {available === false && <p class="form-ok">{T.unavailable}</p>}
      <form class="form" onSubmit={(e) => void create(e)} data-testid="schedule-form">
        {editing && <p class="hint warn">{T.editing(editing.name)}</p>}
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
            {editing ? (busy ? T.saving : T.save) : busy ? T.creating : T.create}
          </button>
          {editing && (
            <button type="button" class="button" onClick={() => fill(null)}>
              {T.cancelEdit}
            </button>
          )}
        </div>
      </form>
      <ErrorLine error={list.error} />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value?.items.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list" data-testid="schedule-list">
        {(list.value?.items ?? []).map((task) => {
          const state = scheduleState(task);
          return (
            <li key={task.id} class="card-item" data-state={state}>
              <div class="row-item">
                <strong>{task.name}</strong>
                <span class="badge">{T.repeat[task.repeat] ?? task.repeat}</span>
                <span class={state === 'error' ? 'badge warn' : state === 'completed' ? 'badge live' : 'badge'}>
                  {T.state[state]}
                </span>
                {task.enabled && (
                  <span class="muted small">
                    {T.next}：{formatTime(task.next_run_at)}
                  </span>
                )}
                {state !== 'completed' && state !== 'running' && (
                  <button
                    type="button"
                    class="button small-button"
                    onClick={() => void setEnabled(task, !task.enabled)}
                  >
                    {task.enabled ? T.pause : T.resume}
                  </button>
                )}
                {state !== 'running' && (
                  <button type="button" class="button small-button" onClick={() => fill(task)}>
                    {T.edit}
                  </button>
                )}
                <button type="button" class="button small-button" onClick={() => removing.ask(task)}>
                  {TEXT.delete}
                </button>
              </div>
              <p class="plain muted">{task.prompt}</p>
              <p class="muted small">
                {T.permissionsLabel}：
                {task.granted_permissions.length
                  ? task.granted_permissions.map((p) => T.permission[p as keyof typeof T.permission] ?? p).join('、')
                  : T.noPermissions}
              </p>
              {task.last_run_at && (
                <p class="muted small">
                  {T.lastRun}：{formatTime(task.last_run_at)}
                  {task.last_session_id && (
                    <button type="button" class="link-button" onClick={() => openRun(task.last_session_id!)}>
                      {T.openRun}
                    </button>
                  )}
                </p>
              )}
              {task.last_error && <p class="form-error">{task.last_error}</p>}
              {rowError?.id === task.id && <ErrorLine error={rowError.message} />}
            </li>
          );
        })}
      </ul>
      <ConfirmPending
        confirm={removing}
        texts={(task) => ({ title: T.deleteTitle(task.name), message: T.deleteMessage, confirmLabel: TEXT.delete })}
      />
    </div>
  );
}
