import { useMemo, useState } from 'preact/hooks';
import type { ModelEntry } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import { moveIndex } from './modelForm';
import { TEXT } from './text';

const SHOWN = 300;

interface Props {
  models: ModelEntry[];
  current: string;
  onPick: (id: string) => void;
  onClose: () => void;
}

// The search field keeps the focus; the arrow keys move the highlighted row and Enter picks it.
export function ModelPicker({ models, current, onPick, onClose }: Props) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(-1);
  const matches = useMemo(() => {
    const q = query.trim().toLowerCase();
    const all = q ? models.filter((m) => m.id.toLowerCase().includes(q) || m.name.toLowerCase().includes(q)) : models;
    return all;
  }, [models, query]);
  const shown = matches.slice(0, SHOWN);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = moveIndex(active, event.key === 'ArrowDown' ? 1 : -1, shown.length);
      setActive(next);
      document.getElementById(`model-option-${next}`)?.scrollIntoView({ block: 'nearest' });
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const chosen = shown[active] ?? (shown.length === 1 ? shown[0] : undefined);
      if (chosen) onPick(chosen.id);
    }
  };

  return (
    <Dialog title={TEXT.pickerTitle} onClose={onClose} wide>
      <label class="field">
        <span class="sr-only">{TEXT.pickerSearch}</span>
        <input
          type="search"
          aria-controls="model-options"
          aria-activedescendant={active >= 0 ? `model-option-${active}` : undefined}
          placeholder={TEXT.pickerSearch}
          value={query}
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setActive(-1);
          }}
          onKeyDown={onKeyDown}
          autofocus
        />
      </label>
      <p class="muted small">
        {TEXT.pickerCount(shown.length, models.length)} · {TEXT.pickerKeys}
      </p>
      <ul class="model-list" id="model-options" aria-label={TEXT.pickerTitle}>
        {shown.map((m, index) => (
          <li key={m.id}>
            <button
              type="button"
              id={`model-option-${index}`}
              tabIndex={-1}
              class={['model-option', m.id === current ? 'active' : '', index === active ? 'highlighted' : '']
                .filter(Boolean)
                .join(' ')}
              aria-current={index === active ? 'true' : undefined}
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
