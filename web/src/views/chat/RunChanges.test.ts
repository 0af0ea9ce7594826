// @vitest-environment jsdom
import { h, render } from 'preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RunRecord } from '../../api/changes';
import { RunChanges } from './RunChanges';

const RECORD: RunRecord = {
  run_id: 'r1',
  started_at: '2026-01-01T00:00:00+00:00',
  turn: 0,
  changes: [
    { path: 'notes/a.txt', change: 'modified', version_id: 'v1', changed_since: false },
    { path: 'b.txt', change: 'created', version_id: null, changed_since: true },
  ],
};

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeAll(() => {
  // jsdom has no modal dialogs.
  HTMLDialogElement.prototype.showModal = function () {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function () {
    this.removeAttribute('open');
  };
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

function stubFetch(answers: Record<string, unknown>) {
  const calls: { path: string; body: unknown }[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      calls.push({ path, body: init.body ? JSON.parse(String(init.body)) : undefined });
      const key = Object.keys(answers).find((k) => path.includes(k));
      return new Response(JSON.stringify(key ? answers[key] : { runs: [] }), {
        status: 200,
        headers: { 'Content-Type': 'application/json' },
      });
    }),
  );
  return calls;
}

const button = (container: HTMLElement, text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.includes(text))!;

describe('RunChanges', () => {
  it('lists the files with what happened to them and shows a diff on demand', async () => {
    const calls = stubFetch({
      '/diff': { path: 'notes/a.txt', preview: { kind: 'diff', text: '@@ -1 +1 @@\n-x\n+y\n', omitted_lines: 0 } },
    });
    const container = document.body.appendChild(document.createElement('div'));
    render(h(RunChanges, { sessionId: 's1', record: RECORD }), container);
    expect(container.querySelector('strong')?.textContent).toBe('本轮修改了 2 个文件');
    const rows = [...container.querySelectorAll('.run-change')].map((r) => r.textContent);
    expect(rows[0]).toContain('修改notes/a.txt');
    expect(rows[1]).toContain('新建b.txt之后又被修改过');
    button(container, '查看差异').click();
    await settle();
    await settle();
    expect(calls[0].path).toBe('/api/sessions/s1/runs/r1/diff?path=notes%2Fa.txt');
    expect(container.querySelector('tr.diff-added')?.textContent).toContain('y');
    expect(button(container, '收起差异').getAttribute('aria-expanded')).toBe('true');
  });

  it('undoes only after the confirmation, then offers to force what was skipped', async () => {
    const calls = stubFetch({
      '/undo': {
        restored: ['notes/a.txt'],
        removed: [],
        skipped: [{ path: 'b.txt', reason: '文件在本轮之后又被修改过' }],
      },
    });
    const container = document.body.appendChild(document.createElement('div'));
    render(h(RunChanges, { sessionId: 's1', record: RECORD }), container);
    button(container, '撤销本轮修改').click();
    await settle();
    expect(calls).toEqual([]);
    const dialog = document.querySelector('dialog')!;
    expect(dialog.textContent).toContain('恢复为本轮之前的内容');
    button(dialog as HTMLElement, '撤销').click();
    await settle();
    await settle();
    expect(calls[0]).toEqual({ path: '/api/sessions/s1/runs/r1/undo', body: { approved: true, force: false } });
    const status = container.querySelector('[role="status"]')!;
    expect(status.textContent).toContain('已撤销：恢复 1 个文件，删除 0 个新建文件');
    expect(status.textContent).toContain('b.txt：文件在本轮之后又被修改过');
    button(container, '仍然撤销').click();
    await settle();
    button(document.querySelector('dialog') as HTMLElement, '撤销').click();
    await settle();
    await settle();
    const forced = calls.find((c) => c.path.endsWith('/undo') && (c.body as { force: boolean }).force);
    expect(forced?.body).toEqual({ approved: true, force: true });
  });
});
