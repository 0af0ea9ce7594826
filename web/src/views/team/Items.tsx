import { useState } from 'preact/hooks';
import { ConfirmDialog, Dialog } from '../../components/Dialog';
import { team, type ItemKind, type TeamItem } from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { isTeamAdmin } from '../../state/enterprise';
import { formatTime } from '../panel/logic';
import { useLoad } from '../panel/useLoad';
import { parseConfig } from './logic';
import { TEXT } from './text';

const T = TEXT.items;

interface Draft {
  name: string;
  description: string;
  enabled: boolean;
  instructions: string;
  model: string;
  config: string;
}

function draftOf(item: TeamItem | null): Draft {
  return {
    name: item?.name ?? '',
    description: item?.description ?? '',
    enabled: item?.enabled ?? true,
    instructions: item?.settings?.instructions ?? '',
    model: item?.settings?.model ?? '',
    config:
      item?.settings?.config && Object.keys(item.settings.config).length
        ? JSON.stringify(item.settings.config, null, 2)
        : '',
  };
}

function ItemForm({
  kind,
  item,
  onSaved,
  onClose,
}: {
  kind: ItemKind;
  item: TeamItem | null;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [draft, setDraft] = useState(draftOf(item));
  const models = useLoad(() => (kind === 'agents' ? team.models() : Promise.resolve([])), [kind]);
  const action = useAction();
  const K = T[kind];

  const save = (event: Event) => {
    event.preventDefault();
    const body: Record<string, unknown> = { name: draft.name, description: draft.description, enabled: draft.enabled };
    if (kind === 'agents') Object.assign(body, { instructions: draft.instructions, model: draft.model });
    else {
      const config = parseConfig(draft.config);
      if (!config) return action.setError(T.badConfig);
      body.config = config;
    }
    void action.run(async () => {
      if (item) await team.updateItem(kind, item.id, body);
      else await team.createItem(kind, body);
      onSaved();
    });
  };

  const text =
    (key: keyof Draft) => (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement }) =>
      setDraft({ ...draft, [key]: e.currentTarget.value });
  return (
    <Dialog title={item ? `${TEXT.edit} ${item.name}` : K.add} onClose={onClose} wide>
      <form class="form" onSubmit={save} data-testid="item-form">
        <label class="field">
          <span>{T.name}</span>
          <input value={draft.name} onInput={text('name')} />
        </label>
        <label class="field">
          <span>{T.description}</span>
          <input value={draft.description} onInput={text('description')} />
        </label>
        {kind === 'agents' ? (
          <>
            <label class="field">
              <span>{T.instructions}</span>
              <textarea rows={5} value={draft.instructions} onInput={text('instructions')} />
            </label>
            <label class="field">
              <span>{T.model}</span>
              <select value={draft.model} onChange={text('model')}>
                <option value="">{T.defaultModel}</option>
                {(models.value ?? []).map((m) => (
                  <option key={m.id} value={m.name}>
                    {m.display_name || m.name}
                  </option>
                ))}
                {draft.model && !(models.value ?? []).some((m) => m.name === draft.model) && (
                  <option value={draft.model}>{draft.model}</option>
                )}
              </select>
            </label>
          </>
        ) : (
          <label class="field">
            <span>{T.config}</span>
            <textarea rows={6} class="code-input" spellcheck={false} value={draft.config} onInput={text('config')} />
          </label>
        )}
        <label class="check">
          <input
            type="checkbox"
            checked={draft.enabled}
            onChange={(e) => setDraft({ ...draft, enabled: e.currentTarget.checked })}
          />
          <span>{T.enabled}</span>
        </label>
        <Outcome error={action.error} notice="" />
        <div class="dialog-actions">
          <button type="button" class="button" onClick={onClose}>
            {TEXT.cancel}
          </button>
          <button type="submit" class="button primary" disabled={action.busy}>
            {action.busy ? TEXT.saving : TEXT.save}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function Items({ kind }: { kind: ItemKind }) {
  const list = useLoad(() => team.items(kind), [kind]);
  const admin = isTeamAdmin.value;
  const [editing, setEditing] = useState<TeamItem | 'new' | null>(null);
  const [removing, setRemoving] = useState<TeamItem | null>(null);
  const action = useAction();
  const rowAction = useAction();
  const K = T[kind];
  const items = list.value?.items ?? [];
  const deleted = list.value?.deleted ?? [];

  const remove = () =>
    void action.run(async () => {
      await team.deleteItem(kind, removing!.id);
      setRemoving(null);
      void list.reload();
    });
  const restore = (item: TeamItem) =>
    void rowAction.run(async () => {
      await team.restoreItem(kind, item.id);
      void list.reload();
    });

  return (
    <div class="team-section" data-testid={`team-${kind}`}>
      <div class="row-item">
        <h2 class="section-title">{K.heading}</h2>
        {admin ? (
          <button type="button" class="button primary small-button" onClick={() => setEditing('new')}>
            {K.add}
          </button>
        ) : (
          <span class="muted small">{TEXT.adminOnly}</span>
        )}
      </div>
      <Outcome error={list.error} notice="" />
      <Outcome error={rowAction.error} notice="" />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value && items.length === 0 && <p class="muted">{K.empty}</p>}
      <ul class="plain-list">
        {items.map((item) => (
          <li key={item.id} class="card-item" data-item={item.name}>
            <div class="row-item">
              <strong>{item.name}</strong>
              {!item.enabled && <span class="badge warn">{T.disabled}</span>}
              {kind === 'agents' && item.settings?.model && <span class="badge">{item.settings.model}</span>}
              {admin && (
                <span class="row-actions">
                  <button type="button" class="button small-button" onClick={() => setEditing(item)}>
                    {TEXT.edit}
                  </button>
                  <button
                    type="button"
                    class="button small-button danger"
                    onClick={() => {
                      action.setError('');
                      setRemoving(item);
                    }}
                  >
                    {TEXT.delete}
                  </button>
                </span>
              )}
            </div>
            {item.description && <p class="muted small">{item.description}</p>}
          </li>
        ))}
      </ul>
      {admin && deleted.length > 0 && (
        <>
          <h3 class="section-title">{K.deletedHeading}</h3>
          <ul class="plain-list">
            {deleted.map((item) => (
              <li key={item.id} class="card-item recycled" data-deleted={item.name}>
                <div class="row-item">
                  <strong>{item.name}</strong>
                  <span class="muted small">
                    {T.deletedAt} {formatTime(item.deleted_at)}
                  </span>
                  <button
                    type="button"
                    class="button small-button"
                    disabled={rowAction.busy}
                    onClick={() => restore(item)}
                  >
                    {TEXT.restore}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
      {editing && (
        <ItemForm
          kind={kind}
          item={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void list.reload();
          }}
        />
      )}
      {removing && (
        <ConfirmDialog
          title={K.deleteTitle}
          message={T.deleteMessage(removing.name)}
          confirmLabel={TEXT.delete}
          danger
          busy={action.busy}
          error={action.error}
          onConfirm={remove}
          onClose={() => setRemoving(null)}
        />
      )}
    </div>
  );
}
