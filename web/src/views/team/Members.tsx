import { useState } from 'preact/hooks';
import { ConfirmDialog, Dialog } from '../../components/Dialog';
import {
  rowsOf,
  team,
  type Member,
  type MemberData,
  type Role,
  type Task,
  type Upload,
  type UsageRow,
} from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { accountStatus } from '../../state/app';
import { isTeamAdmin } from '../../state/enterprise';
import { formatTime } from '../panel/logic';
import { useLoad } from '../panel/useLoad';
import { purgeConfirmed } from './logic';
import { TEXT } from './text';

const T = TEXT.members;
const nameOf = (m: Member) => m.display_name || m.username;

function AddMember({ onAdded }: { onAdded: () => void }) {
  const empty = { username: '', password: '', display_name: '', role: 'member' as Role };
  const [form, setForm] = useState(empty);
  const action = useAction();
  const submit = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer = await team.addMember(form);
      setForm(empty);
      onAdded();
      return T.added(answer.member?.username ?? form.username);
    });
  };
  const field = (key: 'username' | 'password' | 'display_name', label: string, type = 'text') => (
    <label class="field">
      <span>{label}</span>
      <input
        type={type}
        value={form[key]}
        autoComplete={type === 'password' ? 'new-password' : 'off'}
        onInput={(e) => setForm({ ...form, [key]: e.currentTarget.value })}
      />
    </label>
  );
  return (
    <form class="form card-item team-form" onSubmit={submit} aria-label={T.add} data-testid="member-form">
      <h3 class="section-title">{T.add}</h3>
      <div class="team-fields">
        {field('username', T.username)}
        {field('password', T.password, 'password')}
        {field('display_name', T.displayName)}
        <label class="field">
          <span>{T.role}</span>
          <select value={form.role} onChange={(e) => setForm({ ...form, role: e.currentTarget.value as Role })}>
            <option value="member">{TEXT.roles.member}</option>
            <option value="admin">{TEXT.roles.admin}</option>
          </select>
        </label>
      </div>
      <Outcome error={action.error} notice={action.notice} />
      <div class="form-actions">
        <button type="submit" class="button primary" disabled={action.busy}>
          {T.add}
        </button>
      </div>
    </form>
  );
}

function Purge({ member, onDone, onClose }: { member: Member; onDone: () => void; onClose: () => void }) {
  const [typed, setTyped] = useState('');
  const action = useAction();
  const confirmed = purgeConfirmed(typed, member.username);
  const purge = (event: Event) => {
    event.preventDefault();
    if (!confirmed) return action.setError(T.purgeMismatch);
    void action.run(async () => {
      await team.purge(member.user_id);
      onDone();
    });
  };
  return (
    <Dialog title={T.purgeTitle} onClose={onClose}>
      <form class="form" onSubmit={purge}>
        <p class="dialog-message">{T.purgeMessage(member.username)}</p>
        <label class="field">
          <span>{T.purgeLabel}</span>
          <input value={typed} autoComplete="off" onInput={(e) => setTyped(e.currentTarget.value)} />
        </label>
        <Outcome error={action.error} notice="" />
        <div class="dialog-actions">
          <button type="button" class="button" onClick={onClose}>
            {TEXT.cancel}
          </button>
          <button type="submit" class="button danger" disabled={action.busy || !confirmed}>
            {T.purge}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function DataDialog({ member, onClose }: { member: Member; onClose: () => void }) {
  const data = useLoad<MemberData>(() => team.memberData(member.user_id), [member.user_id]);
  const D = TEXT.data;
  const uploads = rowsOf<Upload>(data.value?.uploads);
  const tasks = rowsOf<Task>(data.value?.tasks);
  const brain = rowsOf<{ id: string; title: string; status: string }>(data.value?.brain);
  const usage = rowsOf<UsageRow>(data.value?.usage);
  const empty = <p class="muted small">{D.empty}</p>;
  return (
    <Dialog title={D.title(nameOf(member))} onClose={onClose} wide>
      <div class="member-data" data-testid="member-data">
        <Outcome error={data.error} notice="" />
        {data.loading && <p class="muted small">{TEXT.loading}</p>}
        {data.value && (
          <>
            <h3 class="section-title">{D.uploads}</h3>
            {uploads.length === 0 && empty}
            <ul class="plain-list">
              {uploads.map((u) => (
                <li key={u.id} class="card-item">
                  <div class="row-item">
                    <strong>{u.title}</strong>
                    <span class="badge">{u.kind === 'chat' ? TEXT.uploads.chat : TEXT.uploads.file}</span>
                    <span class="muted small">
                      {u.space_name} · {formatTime(u.updated_at)}
                    </span>
                  </div>
                  {u.content == null ? (
                    <p class="muted small">{D.contentHidden}</p>
                  ) : (
                    <pre class="upload-content">{JSON.stringify(u.content, null, 2)}</pre>
                  )}
                </li>
              ))}
            </ul>
            <h3 class="section-title">{D.tasks}</h3>
            {tasks.length === 0 && empty}
            <ul class="plain-list">
              {tasks.map((t) => (
                <li key={t.id}>
                  {t.title} <span class="badge">{TEXT.projects.statuses[t.status] ?? t.status}</span>
                </li>
              ))}
            </ul>
            <h3 class="section-title">{D.brain}</h3>
            {brain.length === 0 && empty}
            <ul class="plain-list">
              {brain.map((b) => (
                <li key={b.id}>
                  {b.title} <span class="badge">{TEXT.brain.statuses[b.status] ?? b.status}</span>
                </li>
              ))}
            </ul>
            <h3 class="section-title">{D.usage}</h3>
            {usage.length === 0 && empty}
            <ul class="plain-list">
              {usage.map((u) => (
                <li key={u.model}>
                  {u.model}：{u.requests} {TEXT.models.requests} · {u.total_tokens} {TEXT.models.tokens}
                </li>
              ))}
            </ul>
          </>
        )}
        <div class="dialog-actions">
          <button type="button" class="button" onClick={onClose}>
            关闭
          </button>
        </div>
      </div>
    </Dialog>
  );
}

type Pending = { member: Member; what: 'recycle' | 'purge' | 'data' };

export function Members() {
  const list = useLoad(() => team.members(), []);
  const admin = isTeamAdmin.value;
  const me = accountStatus.value?.user?.id;
  const owner = (list.value ?? []).find((m) => m.user_id === me)?.role === 'owner';
  const [pending, setPending] = useState<Pending | null>(null);
  const action = useAction();
  const rowAction = useAction();

  const act = (work: () => Promise<string | void>) => void rowAction.run(work).then(() => list.reload());
  const recycle = () =>
    void action.run(async () => {
      await team.recycle(pending!.member.user_id);
      setPending(null);
      void list.reload();
    });

  const members = list.value ?? [];
  return (
    <div class="team-section" data-testid="team-members">
      <h2 class="section-title">{T.heading}</h2>
      <Outcome error={list.error} notice="" />
      <Outcome error={rowAction.error} notice={rowAction.notice} />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      <ul class="plain-list">
        {members.map((m) => {
          const self = m.user_id === me;
          // Nobody acts on themself or on the owner; an administrator is changed only by the owner.
          const manageable = admin && !self && m.role !== 'owner' && (m.role !== 'admin' || owner);
          return (
            <li
              key={m.user_id}
              class={m.status === 'recycled' ? 'card-item recycled' : 'card-item'}
              data-member={m.username}
            >
              <div class="row-item">
                <strong>
                  {nameOf(m)}
                  {self && T.you}
                </strong>
                <span class="muted small">@{m.username}</span>
                <span class="badge">{TEXT.roles[m.role] ?? m.role}</span>
                {m.status === 'recycled' ? (
                  <span class="badge warn">
                    {T.recycled} {formatTime(m.recycled_at)}
                  </span>
                ) : (
                  <span class="muted small">
                    {T.joined} {formatTime(m.joined_at)}
                  </span>
                )}
                {admin && (
                  <span class="row-actions">
                    <button
                      type="button"
                      class="button small-button"
                      onClick={() => setPending({ member: m, what: 'data' })}
                    >
                      {T.data}
                    </button>
                    {manageable && m.status === 'active' && owner && (
                      <button
                        type="button"
                        class="button small-button"
                        disabled={rowAction.busy}
                        onClick={() =>
                          act(() => team.setRole(m.user_id, m.role === 'admin' ? 'member' : 'admin').then(() => {}))
                        }
                      >
                        {m.role === 'admin' ? T.makeMember : T.makeAdmin}
                      </button>
                    )}
                    {manageable && m.status === 'active' && (
                      <button
                        type="button"
                        class="button small-button danger"
                        onClick={() => {
                          action.setError('');
                          setPending({ member: m, what: 'recycle' });
                        }}
                      >
                        {T.recycle}
                      </button>
                    )}
                    {manageable && m.status === 'recycled' && (
                      <>
                        <button
                          type="button"
                          class="button small-button"
                          disabled={rowAction.busy}
                          onClick={() => act(() => team.restore(m.user_id).then(() => {}))}
                        >
                          {T.restore}
                        </button>
                        <button
                          type="button"
                          class="button small-button danger"
                          onClick={() => setPending({ member: m, what: 'purge' })}
                        >
                          {T.purge}
                        </button>
                      </>
                    )}
                  </span>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {admin && <AddMember onAdded={() => void list.reload()} />}
      {pending?.what === 'recycle' && (
        <ConfirmDialog
          title={T.recycleTitle}
          message={T.recycleMessage(nameOf(pending.member))}
          confirmLabel={T.recycle}
          danger
          busy={action.busy}
          error={action.error}
          onConfirm={recycle}
          onClose={() => setPending(null)}
        />
      )}
      {pending?.what === 'purge' && (
        <Purge
          member={pending.member}
          onClose={() => setPending(null)}
          onDone={() => {
            setPending(null);
            void list.reload();
          }}
        />
      )}
      {pending?.what === 'data' && <DataDialog member={pending.member} onClose={() => setPending(null)} />}
    </div>
  );
}
