import { useMemo, useState } from 'preact/hooks';
import type { ModelEntry } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import { TEXT } from './text';

const SHOWN = 300;

interface Props {
  models: ModelEntry[];
  current: string;
  onPick: (id: string) => void;
  onClose: () => void;
}

export function ModelPicker({ models, current, onPick, onClose }: Props) {
  const [query, setQuery] = useState('');
  const matches = useMemo(() => {
    const q = query.trim().toLowerCase();
    const all = q ? models.filter((m) => m.id.toLowerCase().includes(q) || m.name.toLowerCase().includes(q)) : models;
    return all;
  }, [models, query]);
  const shown = matches.slice(0, SHOWN);
  return (
    <Dialog title={TEXT.pickerTitle} onClose={onClose} wide>
      <label class="field">
        <span class="sr-only">{TEXT.pickerSearch}</span>
        <input
          type="search"
          placeholder={TEXT.pickerSearch}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          autofocus
        />
      </label>
      <p class="muted small">{TEXT.pickerCount(shown.length, models.length)}</p>
      <ul class="model-list" aria-label={TEXT.pickerTitle}>
        {shown.map((m) => (
          <li key={m.id}>
            <button
              type="button"
              class={m.id === current ? 'model-option active' : 'model-option'}
              onClick={() => onPick(m.id)}
            >
              <span class="model-name">{m.name}</span>
              {m.name !== m.id && <code class="model-id">{m.id}</code>}
            </button>
          </li>
        ))}
      </ul>
      {matches.length === 0 && <p class="muted">{TEXT.pickerEmpty}</p>}
      <div class="dialog-actions">
        <button type="button" class="button" onClick={onClose}>
          {TEXT.close}
        </button>
      </div>
    </Dialog>
  );
}
