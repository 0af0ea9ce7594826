import { useRef, useState } from 'preact/hooks';
import { settings as settingsApi } from '../../api/endpoints';
import type { ModelEntry, Provider, PublicSettings } from '../../api/types';
import { catalog, catalogError, loadCatalog } from '../../state/app';
import { Feedback } from './Feedback';
import { draftFor, isLocalAddress, isLocalProvider, type ModelDraft } from './modelForm';
import { ModelPicker } from './ModelPicker';
import { ProviderMark } from './ProviderMark';
import { TEXT } from './text';
import { useSave } from './useSave';

export function ModelCenter({ current }: { current: PublicSettings }) {
  const rows = catalog.value;
  const [providerId, setProviderId] = useState(current.provider_id);
  const [baseUrl, setBaseUrl] = useState(current.base_url);
  const [model, setModel] = useState(current.model);
  const [apiKey, setApiKey] = useState('');
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [action, setAction] = useState<'' | 'test' | 'discover'>('');
  const { busy, error, message, save, setError, setMessage } = useSave();
  // What was typed for each card during this visit, so looking at another card loses nothing.
  const drafts = useRef<Record<string, ModelDraft>>({});
  const form = useRef<HTMLFormElement>(null);

  const choose = (row: Provider) => {
    drafts.current[providerId] = { base_url: baseUrl, model };
    const draft = draftFor(row, current, drafts.current);
    setProviderId(row.id);
    setBaseUrl(draft.base_url);
    setModel(draft.model);
    setMessage('');
    setError('');
    // Below the two-column width the form sits under the cards, out of sight.
    if (window.matchMedia?.('(max-width: 1100px)').matches) form.current?.scrollIntoView({ block: 'nearest' });
  };

  const change = () => ({
    provider_id: providerId,
    base_url: baseUrl,
    model,
    ...(apiKey ? { api_key: apiKey } : {}),
  });

  const onSave = async (event?: Event) => {
    event?.preventDefault();
    const saved = await save(change());
    if (saved) {
      setApiKey('');
      drafts.current = {};
    }
    return saved;
  };

  // Testing and listing use what is saved, so the form is saved first.
  const runAfterSave = async (kind: 'test' | 'discover') => {
    setAction(kind);
    try {
      if (!(await onSave())) return;
      if (kind === 'test') {
        const answer = await settingsApi.testModel();
        setMessage(TEXT.testOk(answer.message));
      } else {
        setModels(await settingsApi.discover());
        setMessage('');
      }
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setAction('');
    }
  };

  const clearKey = async () => {
    await save({ ...change(), api_key: '' }, TEXT.keyCleared);
    setApiKey('');
  };

  const selected = rows.find((row) => row.id === providerId) ?? rows[rows.length - 1];
  const working = busy || action !== '';
  return (
    <div class="model-center">
      <div class="providers">
        <h2 class="section-title">{TEXT.providers}</h2>
        {rows.length === 0 && (
          <p class="form-error" role="alert">
            {TEXT.catalogFailed}
            {catalogError.value}
            <button type="button" class="link-button" onClick={() => void loadCatalog()}>
              {TEXT.reload}
            </button>
          </p>
        )}
        <div class="provider-grid" role="radiogroup" aria-label={TEXT.providers}>
          {rows.map((row) => (
            <button
              type="button"
              key={row.id}
              role="radio"
              aria-checked={row.id === providerId}
              class={row.id === providerId ? 'provider-card active' : 'provider-card'}
              onClick={() => choose(row)}
              data-provider={row.id}
            >
              <ProviderMark mark={row.mark} color={row.color} />
              <span class="provider-text">
                <span class="provider-name">{row.name}</span>
                <span class="provider-kind">{row.kind}</span>
              </span>
              {row.id === current.provider_id && <span class="badge live in-use">{TEXT.inUse}</span>}
              {isLocalProvider(row) && <span class="provider-note">{TEXT.localCard}</span>}
              <span class="chips">
                {row.capabilities.map((c) => (
                  <span key={c} class={`chip ${c}`}>
                    {TEXT.capabilities[c] ?? c}
                  </span>
                ))}
              </span>
            </button>
          ))}
        </div>
      </div>
      <form class="form settings-form model-form" ref={form} onSubmit={(e) => void onSave(e)}>
        {selected && (
          <p class="muted">
            {TEXT.selected}：<strong>{selected.name}</strong>
          </p>
        )}
        <label class="field">
          <span>{TEXT.baseUrl}</span>
          <input
            name="base_url"
            value={baseUrl}
            onInput={(e) => setBaseUrl(e.currentTarget.value)}
            spellcheck={false}
            inputMode="url"
          />
        </label>
        {isLocalAddress(baseUrl) && <p class="hint warn">{TEXT.localNote}</p>}
        {/* The button sits beside the label, not in it, so the field's name is only its own. */}
        <div class="field">
          <label for="settings-model">{TEXT.model}</label>
          <span class="input-row">
            <input
              id="settings-model"
              name="model"
              value={model}
              onInput={(e) => setModel(e.currentTarget.value)}
              spellcheck={false}
            />
            <button type="button" class="button" disabled={working} onClick={() => void runAfterSave('discover')}>
              {action === 'discover' ? TEXT.discovering : TEXT.discover}
            </button>
          </span>
        </div>
        <label class="field">
          <span>{TEXT.apiKey}</span>
          <input
            name="api_key"
            type="password"
            autocomplete="off"
            value={apiKey}
            placeholder={current.key_configured ? TEXT.keySaved : TEXT.keyMissing}
            onInput={(e) => setApiKey(e.currentTarget.value)}
          />
        </label>
        {current.key_configured && (
          <button type="button" class="link-button" disabled={working} onClick={() => void clearKey()}>
            {TEXT.clearKey}
          </button>
        )}
        <Feedback error={error} message={message} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={working}>
            {busy && !action ? TEXT.saving : TEXT.save}
          </button>
          <button type="button" class="button" disabled={working} onClick={() => void runAfterSave('test')}>
            {action === 'test' ? TEXT.testing : TEXT.test}
          </button>
        </div>
      </form>
      {models && (
        <ModelPicker
          models={models}
          current={model}
          onPick={(id) => {
            setModel(id);
            setModels(null);
            setMessage(TEXT.modelPicked);
          }}
          onClose={() => setModels(null)}
        />
      )}
    </div>
  );
}
