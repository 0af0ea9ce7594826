import { describe, expect, it } from 'vitest';
import type { UsageRow } from '../../api/team';
import { modelBody, parseConfig, purgeConfirmed, usageBy, type ModelForm } from './logic';

const form: ModelForm = {
  name: ' gpt-4o ',
  display_name: '企业 GPT',
  protocol: 'openai',
  base_url: 'https://api.example.com/v1',
  api_key: '',
  remove_key: false,
  is_default: true,
};

describe('modelBody', () => {
  it.each([
    ['an empty key field keeps the stored key', {}, undefined, false],
    ['a typed key replaces it', { api_key: ' sk-new ' }, 'sk-new', true],
    ['the removal box removes it, whatever was typed', { api_key: 'sk-x', remove_key: true }, '', true],
  ])('%s', (_name, change, key, present) => {
    const body = modelBody({ ...form, ...change });
    expect('api_key' in body).toBe(present);
    expect(body.api_key).toBe(key);
    expect(body.name).toBe('gpt-4o');
  });
});

describe('purgeConfirmed', () => {
  it.each([
    ['alice', 'alice', true],
    [' alice ', 'alice', true],
    ['Alice', 'alice', false],
    ['', '', false],
    ['alic', 'alice', false],
  ])('%j for %s', (typed, username, expected) => expect(purgeConfirmed(typed, username)).toBe(expected));
});

describe('parseConfig', () => {
  it.each([
    ['', {}],
    ['{"url": "x"}', { url: 'x' }],
    ['[1]', null],
    ['"text"', null],
    ['{bad', null],
  ])('%s', (text, expected) => expect(parseConfig(text)).toEqual(expected));
});

describe('usageBy', () => {
  const row = (model: string, user: string, requests: number, tokens: number, last: string): UsageRow => ({
    model,
    user_id: user,
    username: user,
    display_name: user.toUpperCase(),
    requests,
    failed_requests: 1,
    prompt_tokens: tokens / 2,
    completion_tokens: tokens / 2,
    total_tokens: tokens,
    last_used_at: last,
  });
  const rows = [
    row('gpt', 'u1', 2, 100, '2026-01-01T00:00:00Z'),
    row('gpt', 'u2', 1, 300, '2026-01-03T00:00:00Z'),
    row('claude', 'u1', 5, 50, '2026-01-02T00:00:00Z'),
  ];

  it('adds up per model and per member, the busiest first, with the latest use', () => {
    expect(usageBy(rows, 'model').map((g) => [g.label, g.requests, g.total_tokens, g.failed_requests])).toEqual([
      ['gpt', 3, 400, 2],
      ['claude', 5, 50, 1],
    ]);
    const members = usageBy(rows, 'member');
    expect(members.map((g) => [g.label, g.total_tokens, g.last_used_at])).toEqual([
      ['U2', 300, '2026-01-03T00:00:00Z'],
      ['U1', 150, '2026-01-02T00:00:00Z'],
    ]);
  });
});
