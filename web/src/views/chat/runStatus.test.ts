import { describe, expect, it } from 'vitest';
import type { Item } from '../../state/transcript';
import { runStatus } from './runStatus';
import { TEXT } from './text';

const user: Item = { type: 'message', role: 'user', content: '写个文件' };
const started: Item = { type: 'tool', name: 'write_file', arguments: {}, phase: 'started' };
const finished: Item = { type: 'tool', name: 'write_file', arguments: {}, phase: 'finished', ok: true };
const approval = (state: Extract<Item, { type: 'approval' }>['state']): Item => ({
  type: 'approval',
  id: 'a',
  kind: 'write',
  detail: 'd',
  high_risk: false,
  state,
});
const run = { status: 'Kivo 正在思考', stopping: false };

describe('runStatus', () => {
  it.each<[string, Item[], typeof run, string]>([
    ['before any tool', [user], run, 'Kivo 正在思考'],
    ['no status yet', [user], { status: '', stopping: false }, TEXT.thinking],
    ['a tool running', [user, started], run, TEXT.runningTool('写入文件')],
    ['a tool waiting for approval', [user, started, approval('pending')], run, TEXT.waitingApproval],
    ['an approval being sent', [user, started, approval('sending')], run, TEXT.waitingApproval],
    ['approved, tool still running', [user, started, approval('once')], run, TEXT.runningTool('写入文件')],
    ['the tool finished', [user, finished], run, 'Kivo 正在思考'],
    ['a running card of an earlier, broken-off turn', [started, user], run, 'Kivo 正在思考'],
    ['stopping wins', [user, started, approval('pending')], { status: '正在停止…', stopping: true }, '正在停止…'],
  ])('%s', (_title, items, current, expected) => {
    expect(runStatus(items, current)).toBe(expected);
  });
});
