import { useState } from 'preact/hooks';
import { team, type Protocol, type TeamModel, type Usage } from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { isTeamAdmin } from '../../state/enterprise';
import { formatTime } from '../panel/logic';
import { useLoad } from '../panel/useLoad';
import { modelBody, usageBy, type ModelForm } from './logic';
import { TEXT } from './text';

const T = TEXT.models;
const PROTOCOLS: Protocol[] = ['openai', 'azure', 'anthropic'];

function formOf(model: TeamModel | null): ModelForm {
  return {
    name: model?.name ?? '',
    display_name: model?.display_name ?? '',
    protocol: model?.protocol ?? 'openai',
    base_url: model?.base_url ?? '',
    api_key: '',
    remove_key: false,
    is_default: model?.is_default ?? false,
  };
}

function Editor({ model, onSaved, onCancel }: { model: TeamModel | null; onSaved: () => void; onCancel: () => void }) {
  const [form, setForm] = useState(formOf(model));
  const action = useAction();
  const save = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer = await team.saveModel(modelBody(form));
      // The typed key leaves the form as soon as it is saved; a new model's form is empty again.
      setForm(formOf(model ? answer.model : null));
      onSaved();
      return T.saved(answer.model.display_name || answer.model.name);
    });
  };
  const input = (key: 'name' | 'display_name' | 'base_url' | 'api_key', label: string, type = 'text') => (
    <label class="field">
      <span>{label}</span>
      <input
        type={type}
        value={form[key]}
        autoComplete={type === 'password' ? 'new-password' : 'off'}
        readOnly={key === 'name' && Boolean(model)}
        onInput={(e) => setForm({ ...form, [key]: e.currentTarget.value })}
      />
    </label>
  );
  return (
    <form
      class="form card-item team-form"
      onSubmit={save}
      aria-label={model ? T.editing(model.name) : T.add}
      data-testid="model-form"
    >
      <h3 class="section-title">{model ? T.editing(model.display_name || model.name) : T.add}</h3>
      <div class="team-fields">
        {input('name', T.name)}
        {input('display_name', T.displayName)}
        <label class="field">
          <span>{T.protocol}</span>
          <select
            value={form.protocol}
            onChange={(e) => setForm({ ...form, protocol: e.currentTarget.value as Protocol })}
          >
            {PROTOCOLS.map((p) => (
              <option key={p} value={p}>
                {T.protocols[p]}
              </option>
            ))}
          </select>
        </label>
        {input('base_url', T.baseUrl, 'url')}
        {input('api_key', T.key, 'password')}
      </div>
      <p class="hint">{model?.has_key ? T.keyKeep : T.keyNone}</p>
      {model?.has_key && (
        <label class="check">
          <input
            type="checkbox"
            checked={form.remove_key}
            onChange={(e) => setForm({ ...form, remove_key: e.currentTarget.checked })}
          />
          <span>{T.removeKey}</span>
        </label>
      )}
      <label class="check">
        <input
          type="checkbox"
          checked={form.is_default}
          onChange={(e) => setForm({ ...form, is_default: e.currentTarget.checked })}
        />
        <span>{T.isDefault}</span>
      </label>
      <Outcome error={action.error} notice={action.notice} />
      <div class="form-actions">
        <button type="submit" class="button primary" disabled={action.busy}>
          {action.busy ? TEXT.saving : TEXT.save}
        </button>
        {model && (
          <button type="button" class="button" onClick={onCancel}>
            {TEXT.cancel}
          </button>
        )}
      </div>
    </form>
  );
}

function UsageTable({ usage, by }: { usage: Usage; by: 'model' | 'member' }) {
  const groups = usageBy(usage.items ?? [], by);
  return (
    <table class="usage-table" data-testid={`usage-by-${by}`}>
      <caption class="section-title">{by === 'model' ? T.byModel : T.byMember}</caption>
      <thead>
        <tr>
          <th scope="col">{by === 'model' ? T.name : TEXT.members.displayName}</th>
          <th scope="col">{T.requests}</th>
          <th scope="col">{T.failed}</th>
          <th scope="col">{T.tokens}</th>
          <th scope="col">{T.lastUsed}</th>
        </tr>
      </thead>
      <tbody>
        {groups.map((g) => (
          <tr key={g.key}>
            <th scope="row">{g.label}</th>
            <td>{g.requests}</td>
            <td>{g.failed_requests}</td>
            <td>{g.total_tokens}</td>
            <td>{formatTime(g.last_used_at)}</td>
          </tr>
        ))}
      </tbody>
      <tfoot>
        <tr>
          <th scope="row">{T.totals}</th>
          <td>{usage.totals?.requests ?? 0}</td>
          <td>{usage.totals?.failed_requests ?? 0}</td>
          <td>{usage.totals?.total_tokens ?? 0}</td>
          <td />
        </tr>
      </tfoot>
    </table>
  );
}

export function Models() {
  const admin = isTeamAdmin.value;
  const list = useLoad(() => team.models(), []);
  const usage = useLoad(() => team.usage(), []);
  const [editing, setEditing] = useState<TeamModel | null>(null);
  const models = list.value ?? [];
  const saved = () => {
    setEditing(null);
    void list.reload();
  };
  return (
    <div class="team-section" data-testid="team-models">
      <h2 class="section-title">{T.heading}</h2>
      <p class="muted">{admin ? T.lead : T.memberLead}</p>
      <Outcome error={list.error} notice="" />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value && models.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list">
        {models.map((m) => (
          <li key={m.id} class={editing?.id === m.id ? 'card-item active' : 'card-item'} data-model={m.name}>
            <div class="row-item">
              <strong>{m.display_name || m.name}</strong>
              <span class="muted small">{m.name}</span>
              <span class="badge">{T.protocols[m.protocol] ?? m.protocol}</span>
              {m.is_default && <span class="badge live">{T.default}</span>}
              {admin && <span class={m.has_key ? 'badge' : 'badge warn'}>{m.has_key ? T.hasKey : T.noKey}</span>}
              {admin && (
                <button type="button" class="button small-button" onClick={() => setEditing(m)}>
                  {TEXT.edit}
                </button>
              )}
            </div>
            {admin && m.base_url && <p class="muted small">{m.base_url}</p>}
          </li>
        ))}
      </ul>
      {admin && <Editor key={editing?.id ?? 'new'} model={editing} onSaved={saved} onCancel={() => setEditing(null)} />}
      <h2 class="section-title">{T.usage}</h2>
      {usage.value?.scope === 'self' && <p class="muted small">{T.scopeSelf}</p>}
      <Outcome error={usage.error} notice="" />
      {usage.value && (
        <div class="usage-tables">
          <UsageTable usage={usage.value} by="model" />
          {usage.value.scope === 'organization' && <UsageTable usage={usage.value} by="member" />}
        </div>
      )}
    </div>
  );
}
