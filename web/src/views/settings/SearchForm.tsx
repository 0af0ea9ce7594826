import { useState } from 'preact/hooks';
import type { PublicSettings } from '../../api/types';
import { SaveFooter, SecretField } from './Feedback';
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
        <select
          name="web_search_provider"
          value={provider}
          onChange={(e) => setProvider(e.currentTarget.value as PublicSettings['web_search_provider'])}
        >
          <option value="brave">Brave Search</option>
          <option value="tavily">Tavily</option>
        </select>
      </label>
      <SecretField
        name="web_search_key"
        label={TEXT.searchKey}
        value={key}
        savedHint={TEXT.searchKeySaved}
        configured={current.search_key_configured}
        onInput={setKey}
        rememberName="remember_search_key"
        rememberLabel={TEXT.rememberKey}
        remember={remember}
        onRemember={setRemember}
      />
      <p class="hint">{TEXT.rememberKeyHint}</p>
      <SaveFooter busy={busy} error={error} message={message} />
    </form>
  );
}
