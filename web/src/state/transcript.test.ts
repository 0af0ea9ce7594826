import { describe, expect, it } from 'vitest';
import type { ChatEvent } from '../api/types';
import { applyEvent, closeOpenApprovals, type Item } from './transcript';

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
