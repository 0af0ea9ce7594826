import { useState } from 'preact/hooks';
import { team, type BrainEntry, type BrainStatus } from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { isTeamAdmin } from '../../state/enterprise';
import { formatTime } from '../panel/logic';
import { useLoad } from '../panel/useLoad';
import { TEXT } from './text';

const T = TEXT.brain;

function Entry({ entry, onSaved }: { entry: BrainEntry; onSaved: (entry: BrainEntry) => void }) {
  const action = useAction();
  const review = (status: BrainStatus) =>
    void action.run(async () => onSaved((await team.review(entry.id, status)).entry));
  return (
    <li class="card-item" data-entry={entry.title}>
      <div class="row-item">
        <strong>{entry.title}</strong>
        <span
          class={
            entry.status === 'pending' ? 'badge warn' : entry.status === 'rejected' ? 'badge danger' : 'badge live'
          }
        >
          {T.statuses[entry.status] ?? entry.status}
        </span>
        <span class="muted small">{formatTime(entry.created_at)}</span>
        {isTeamAdmin.value && entry.status === 'pending' && (
          <span class="row-actions">
            <button
              type="button"
              class="button small-button primary"
              disabled={action.busy}
              onClick={() => review('accepted')}
            >
              {T.accept}
            </button>
            <button type="button" class="button small-button" disabled={action.busy} onClick={() => review('rejected')}>
              {T.reject}
            </button>
          </span>
        )}
      </div>
      <p class="brain-content">{entry.content}</p>
      <Outcome error={action.error} notice="" />
    </li>
  );
}

export function Brain() {
  const list = useLoad(() => team.brain(), []);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const action = useAction();
  const entries = list.value ?? [];

  const propose = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer = await team.propose({ title, content });
      setTitle('');
      setContent('');
      list.setValue([answer.entry, ...entries]);
      return answer.entry.status === 'accepted' ? T.added : T.proposed;
    });
  };

  return (
    <div class="team-section" data-testid="team-brain">
      <p class="muted">{T.lead}</p>
      <form class="form card-item team-form" onSubmit={propose} aria-label={T.propose}>
        <h3 class="section-title">{T.propose}</h3>
        <label class="field">
          <span>{T.titleLabel}</span>
          <input value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{T.content}</span>
          <textarea rows={3} value={content} onInput={(e) => setContent(e.currentTarget.value)} />
        </label>
        <Outcome error={action.error} notice={action.notice} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={action.busy}>
            {T.submit}
          </button>
        </div>
      </form>
      <Outcome error={list.error} notice="" />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value && entries.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list">
        {entries.map((entry) => (
          <Entry
            key={entry.id}
            entry={entry}
            onSaved={(saved) => list.setValue(entries.map((e) => (e.id === saved.id ? saved : e)))}
          />
        ))}
      </ul>
    </div>
  );
}
