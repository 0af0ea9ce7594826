import { describe, expect, it } from 'vitest';
import type { ActivityItem, ChatEvent } from '../api/types';
import {
  applyEvent,
  awaitsApproval,
  closeOpenApprovals,
  fromActivity,
  turnToRetry,
  withResults,
  type Item,
} from './transcript';

function run(events: ChatEvent[], start: Item[] = []): Item[] {
  return events.reduce(applyEvent, start);
}

const started = (name: string, args: Record<string, unknown> = {}): ChatEvent => ({
  event: 'tool',
  data: { phase: 'started', name, arguments: args },
});
const finished = (name: string, ok: boolean, error?: string): ChatEvent => ({
  event: 'tool',
  data: { phase: 'finished', name, arguments: {}, ok, ...(error === undefined ? {} : { error }) },
});
const approval = (id: string): ChatEvent => ({
  event: 'approval',
  data: { id, kind: 'write', detail: '写入文件 a.txt', high_risk: false },
});

describe('applyEvent', () => {
  it('turns a started card into a finished one in place, keeping the approval after it', () => {
    const items = run([started('write_file', { path: 'a.txt' }), approval('x'), finished('write_file', true)]);
    expect(items.map((i) => i.type)).toEqual(['tool', 'approval']);
    expect(items[0]).toMatchObject({ phase: 'finished', ok: true, error: null });
  });

  it('closes an approval that was never answered when its tool finishes', () => {
    const items = run([started('write_file'), approval('x'), finished('write_file', false, '用户拒绝了此操作')]);
    expect(items[1]).toMatchObject({ type: 'approval', state: 'closed' });
    expect(items[0]).toMatchObject({ ok: false, error: '用户拒绝了此操作' });
  });

  it('keeps an answered approval as answered', () => {
    const answered = run([started('write_file'), approval('x')]).map((i) =>
      i.type === 'approval' ? { ...i, state: 'once' as const } : i,
    );
    expect(run([finished('write_file', true)], answered)[1]).toMatchObject({ state: 'once' });
  });

  it('matches a finish to the latest running card of the same name', () => {
    const items = run([
      started('read_file'),
      finished('read_file', true),
      started('read_file'),
      finished('read_file', false),
    ]);
    expect(items).toHaveLength(2);
    expect(items[0]).toMatchObject({ ok: true });
    expect(items[1]).toMatchObject({ ok: false });
  });

  it('adds a card for a finish that had no start', () => {
    expect(run([finished('list_files', true)])).toEqual([
      { type: 'tool', name: 'list_files', arguments: {}, phase: 'finished', ok: true, error: null },
    ]);
  });

  it('adds the answer and the error as items and ignores status, done and unknown events', () => {
    const items = run([
      { event: 'status', data: { message: 'Kivo 正在思考' } },
      { event: 'unknown', name: 'progress', data: {} },
      {
        event: 'answer',
        data: { content: '完成', session: { id: 's', title: 't', created_at: null, updated_at: null } },
      },
      { event: 'error', data: { error: '任务已由用户主动暂停' } },
      { event: 'done', data: { ok: false } },
    ]);
    expect(items).toEqual([
      { type: 'message', role: 'assistant', content: '完成' },
      { type: 'error', text: '任务已由用户主动暂停' },
    ]);
  });
});

describe('closeOpenApprovals', () => {
  it('closes pending approvals only', () => {
    const items = run([approval('a'), approval('b')]).map((i, n) =>
      n === 0 && i.type === 'approval' ? { ...i, state: 'deny' as const } : i,
    );
    expect(closeOpenApprovals(items).map((i) => (i.type === 'approval' ? i.state : ''))).toEqual(['deny', 'closed']);
  });
});

describe('turnToRetry', () => {
  const user = (content: string): Item => ({ type: 'message', role: 'user', content });
  const error: Item = { type: 'error', text: '模型服务暂时不可用，请稍后重试。' };
  it('finds the message of the failed latest turn, past its tool cards', () => {
    const items: Item[] = [
      user('第一句'),
      { type: 'message', role: 'assistant', content: '好' },
      user('写入文件'),
      { type: 'tool', name: 'write_file', arguments: {}, phase: 'finished', ok: true },
      error,
    ];
    expect(turnToRetry(items, 4)).toMatchObject({ content: '写入文件' });
  });
  it('offers nothing for a failure the user has gone past, or one without a message before it', () => {
    expect(turnToRetry([user('a'), error, user('b')], 1)).toBeNull();
    expect(turnToRetry([error], 0)).toBeNull();
  });
});

describe('cards from the stored record', () => {
  const tool = (name: string, ok: boolean, result: unknown): ActivityItem => ({
    type: 'tool',
    id: name,
    name,
    arguments: { path: 'a.txt' },
    ok,
    result,
  });
  it('restores messages and tool cards with their results and failures', () => {
    const items = fromActivity([
      { type: 'message', role: 'user', content: '写入文件' },
      tool('write_file', false, { ok: false, error: '用户拒绝了此操作' }),
      tool('read_file', true, { ok: true, content: 'x' }),
      { type: 'message', role: 'assistant', content: '好' },
    ]);
    expect(items.map((i) => i.type)).toEqual(['message', 'tool', 'tool', 'message']);
    expect(items[1]).toMatchObject({ phase: 'finished', ok: false, error: '用户拒绝了此操作' });
    expect(items[2]).toMatchObject({ ok: true, error: null, result: { content: 'x' } });
  });
  it('gives the live cards of the last run their stored results, matched from the end', () => {
    const live = run([
      started('read_file'),
      finished('read_file', true),
      started('write_file'),
      finished('write_file', true),
    ]);
    const stored = [tool('list_files', true, 1), tool('read_file', true, 2), tool('write_file', true, 3)];
    const merged = withResults(live, stored);
    expect(merged.map((i) => (i.type === 'tool' ? i.result : null))).toEqual([2, 3]);
    // A name that does not line up stops the matching instead of giving a card another call's result.
    const other = withResults(live, [tool('search_text', true, 9)]);
    expect(other.map((i) => (i.type === 'tool' ? i.result : null))).toEqual([undefined, undefined]);
  });
  it('marks a running card whose approval is open as waiting', () => {
    const items = run([started('write_file'), approval('x')]);
    expect(awaitsApproval(items, 0)).toBe(true);
    expect(awaitsApproval(run([started('write_file')]), 0)).toBe(false);
  });
});
