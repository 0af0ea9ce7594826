import { useState } from 'preact/hooks';
import type { PublicSettings } from '../../api/types';
import { Feedback } from './Feedback';
import { TEXT } from './text';
import { useSave } from './useSave';

export function SearchForm({ current }: { current: PublicSettings }) {
  const [provider, setProvider] = useState(current.web_search_provider);
  const [key, setKey] = useState('');
  const [remember, setRemember] = useState(current.search_key_configured);
  const { busy, error, message, save } = useSave();
  const onSubmit = async (event: Event) => {
    event.preventDefault();
    const saved = await save({
      web_search_provider: provider,
      ...(key ? { web_search_key: key, remember_search_key: remember } : {}),
    });
    if (saved) setKey('');
  };
  return (
    <form class="form settings-form" onSubmit={(e) => void onSubmit(e)}>
      <label class="field narrow">
        <span>{TEXT.searchProvider}</span>
        <select name="web_search_provider" value={provider} onChange={(e) => setProvider(e.currentTarget.value as PublicSettings['web_search_provider'])}>
          <option value="brave">Brave Search</option>
          <option value="tavily">Tavily</option>
        </select>
      </label>
      <label class="field">
        <span>{TEXT.searchKey}</span>
        <input
          name="web_search_key"
          type="password"
          autocomplete="off"
          value={key}
          placeholder={current.search_key_configured ? TEXT.searchKeySaved : ''}
          onInput={(e) => setKey(e.currentTarget.value)}
        />
      </label>
      <label class="check">
        <input type="checkbox" name="remember_search_key" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
        {TEXT.rememberKey}
      </label>
      <p class="hint">{TEXT.rememberKeyHint}</p>
      <Feedback error={error} message={message} />
      <div class="form-actions">
        <button type="submit" class="button primary" disabled={busy}>
          {busy ? TEXT.saving : TEXT.save}
        </button>
      </div>
    </form>
  );
}
