import { describe, expect, it } from 'vitest';
import type { RunRecord } from '../api/changes';
import { placeRuns } from './changes';
import type { Item } from './transcript';

const user = (content: string): Item => ({ type: 'message', role: 'user', content });
const answer = (content: string): Item => ({ type: 'message', role: 'assistant', content });
const run = (run_id: string, turn: number | undefined, paths = ['a.txt']): RunRecord => ({
  run_id,
  started_at: '2026-01-01T00:00:00+00:00',
  turn,
  changes: paths.map((path) => ({ path, change: 'modified', version_id: 'v', changed_since: false })),
});

describe('placeRuns', () => {
  it('puts each run under the last answer of its turn, or the turn’s last item without one', () => {
    const items: Item[] = [
      user('一'),
      { type: 'tool', name: 'write_file', arguments: {}, phase: 'finished', ok: true },
      answer('中间'),
      answer('好了'),
      user('二'),
      { type: 'error', text: '失败' },
      user('三'),
      answer('完成'),
    ];
    const placed = placeRuns(items, [run('r1', 0), run('r2', 1), run('r3', 2), run('r4', 2, ['b.txt'])]);
    expect([...placed.entries()].map(([at, runs]) => [at, runs.map((r) => r.run_id)])).toEqual([
      [3, ['r1']],
      [5, ['r2']],
      [7, ['r3', 'r4']],
    ]);
  });

  it('leaves out runs of turns the transcript does not hold, without a turn, or without changes', () => {
    const placed = placeRuns([user('一'), answer('好')], [run('late', 3), run('old', undefined), run('none', 0, [])]);
    expect(placed.size).toBe(0);
  });
});
