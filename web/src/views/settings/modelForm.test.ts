import { describe, expect, it } from 'vitest';
import type { Provider, PublicSettings } from '../../api/types';
import { draftFor, isLocalProvider, moveIndex } from './modelForm';

const row = (id: string, base_url: string, model: string): Provider => ({
  id,
  name: id,
  mark: '',
  kind: '',
  protocol: 'openai',
  base_url,
  model,
  color: '',
  capabilities: ['text'],
});
const openai = row('openai', 'https://api.openai.com/v1', 'gpt-5');
const custom = row('custom', '', '');
const saved = {
  provider_id: 'custom',
  base_url: 'http://127.0.0.2:9000/v1',
  model: 'kivo-fake-small',
} as PublicSettings;

describe('draftFor', () => {
  it('gives the saved set-up back when the saved provider is chosen again after another', () => {
    // The walk-through's fault: the custom card's catalog row is empty, and choosing it again wiped the form.
    expect(draftFor(openai, saved, {})).toEqual({ base_url: openai.base_url, model: 'gpt-5' });
    expect(draftFor(custom, saved, {})).toEqual({ base_url: saved.base_url, model: saved.model });
  });
  it('keeps what the user typed for a card during this visit', () => {
    const drafts = { openai: { base_url: 'https://proxy.example/v1', model: 'gpt-5-mini' } };
    expect(draftFor(openai, saved, drafts)).toEqual(drafts.openai);
  });
  it.each([
    [row('ollama', 'http://127.0.0.1:11434/v1', 'qwen3:8b'), true],
    [row('lmstudio', 'http://localhost:1234/v1', 'x'), true],
    [openai, false],
    [custom, false],
  ])('%#: local provider %s', (provider, local) => expect(isLocalProvider(provider)).toBe(local));
});

describe('moveIndex', () => {
  it.each([
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, 1, 0, -1],
  ])('from %i by %i in %i rows', (current, step, count, next) => expect(moveIndex(current, step, count)).toBe(next));
});
