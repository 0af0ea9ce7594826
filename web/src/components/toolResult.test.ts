import { describe, expect, it } from 'vitest';
import { resultView } from './toolResult';

describe('resultView', () => {
  it.each([
    [
      'run_command',
      { ok: true, exit_code: 2, stdout: 'a\n', stderr: 'bad', truncated: false },
      { summary: '退出码 2', body: 'a\n\n[stderr]\nbad' },
    ],
    ['run_command', { ok: true, exit_code: 0, stdout: '', stderr: '' }, { summary: '退出码 0', body: '（没有输出）' }],
    [
      'list_files',
      { ok: true, entries: ['src/', 'a.txt'], truncated: true },
      { summary: '2 项（已截断）', body: 'src/\na.txt' },
    ],
    ['read_file', { ok: true, path: 'a', content: 'x\ny', total_lines: 2 }, { summary: '共 2 行', body: 'x\ny' }],
    [
      'search_text',
      { ok: true, matches: [{ path: 'a.txt', line: 3, text: 'hit' }] },
      { summary: '1 处匹配', body: 'a.txt:3  hit' },
    ],
    ['write_file', { ok: false, error: '用户拒绝了此操作' }, { summary: '', body: '用户拒绝了此操作' }],
    ['write_file', { ok: true, path: 'a.txt' }, { summary: '', body: '{\n  "path": "a.txt"\n}' }],
  ])('%s %#', (name, result, view) => expect(resultView(name, result)).toEqual(view));

  it('shows nothing without a result, and cuts long output', () => {
    expect(resultView('write_file', null)).toBeNull();
    expect(resultView('write_file', { ok: true })).toBeNull();
    const long = Array.from({ length: 500 }, (_, i) => String(i)).join('\n');
    expect(resultView('run_command', { ok: true, exit_code: 0, stdout: long })!.body).toMatch(/…（共 500 行）$/);
  });
});
