// @vitest-environment jsdom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { ApprovalCard } from './ApprovalCard';
import { diffRows } from './diffLines';
import { COLLAPSED_LINES, PreviewView } from './PreviewView';

const root = () => document.body.appendChild(document.createElement('div'));
afterEach(() => {
  document.body.innerHTML = '';
});

describe('diffRows', () => {
  it('numbers each line on its own side and keeps the headers and notes apart', () => {
    const text =
      '--- a/f.txt\n+++ b/f.txt\n@@ -2,3 +2,4 @@\n keep\n-old\n+new\n+more\n end\n\\ No newline at end of file\n';
    expect(diffRows(text)).toEqual([
      { kind: 'header', text: '--- a/f.txt' },
      { kind: 'header', text: '+++ b/f.txt' },
      { kind: 'hunk', text: '@@ -2,3 +2,4 @@' },
      { kind: 'context', text: 'keep', oldNumber: 2, newNumber: 2 },
      { kind: 'removed', text: 'old', oldNumber: 3 },
      { kind: 'added', text: 'new', newNumber: 3 },
      { kind: 'added', text: 'more', newNumber: 4 },
      { kind: 'context', text: 'end', oldNumber: 4, newNumber: 5 },
      { kind: 'note', text: '\\ No newline at end of file' },
    ]);
  });

  it('starts a side without lines at line 1 and reads a second hunk from its own head', () => {
    const rows = diffRows('--- a/n\n+++ b/n\n@@ -0,0 +1,2 @@\n+x\n+y\n@@ -9 +10 @@\n-z\n+w\n');
    expect(rows.filter((r) => r.kind === 'added').map((r) => r.newNumber)).toEqual([1, 2, 10]);
    expect(rows.filter((r) => r.kind === 'removed').map((r) => r.oldNumber)).toEqual([9]);
  });
});

describe('PreviewView', () => {
  const longDiff = (changed: number) =>
    `--- a/f\n+++ b/f\n@@ -1,${changed} +1,${changed} @@\n` +
    Array.from({ length: changed }, (_, i) => `-old ${i}\n+new ${i}\n`).join('');

  it('colours added and removed lines and shows their numbers', () => {
    const container = root();
    render(h(PreviewView, { preview: { kind: 'diff', text: longDiff(2), omitted_lines: 0 } }), container);
    const added = container.querySelectorAll('tr.diff-added');
    const removed = container.querySelectorAll('tr.diff-removed');
    expect(added.length).toBe(2);
    expect(removed.length).toBe(2);
    expect(added[1].textContent).toBe('2新增：+new 1');
    expect(removed[0].textContent).toBe('1删除：-old 0');
    expect(container.querySelector('button')).toBeNull();
  });

  it('folds a long diff to its first lines until "展开全部" is pressed, and folds it again', () => {
    const container = root();
    render(h(PreviewView, { preview: { kind: 'diff', text: longDiff(40), omitted_lines: 0 } }), container);
    expect(container.querySelectorAll('tr').length).toBe(COLLAPSED_LINES);
    const toggle = container.querySelector('button')!;
    expect(toggle.textContent).toContain('展开全部');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    toggle.click();
    return Promise.resolve().then(async () => {
      await new Promise((r) => setTimeout(r, 0));
      expect(container.querySelectorAll('tr').length).toBe(83);
      expect(toggle.getAttribute('aria-expanded')).toBe('true');
      toggle.click();
      await new Promise((r) => setTimeout(r, 0));
      expect(container.querySelectorAll('tr').length).toBe(COLLAPSED_LINES);
    });
  });

  it.each([
    ['new_file', 'line 1\nline 2\n', 5, '另有 5 行未显示'],
    ['command', '运行目录：/w\n高风险类别：删除文件', 0, null],
    ['outline', '文档标题：报告\n标题：概述\n', 0, null],
    ['binary', '修改前：6 字节\n修改后：3 字节', 0, null],
  ] as const)('shows a %s preview as text', (kind, text, omitted, note) => {
    const container = root();
    render(h(PreviewView, { preview: { kind, text, omitted_lines: omitted } }), container);
    expect(container.querySelector('pre')?.textContent).toBe(text);
    expect(container.querySelector('[data-kind]')?.getAttribute('data-kind')).toBe(kind);
    expect(container.querySelector('.preview-omitted')?.textContent ?? null).toBe(note);
  });

  it('is part of the approval card when the question carries one', () => {
    const container = root();
    render(
      h(ApprovalCard, {
        kind: 'write',
        detail: '覆盖文件 f',
        highRisk: false,
        preview: { kind: 'diff', text: longDiff(1), omitted_lines: 0 },
        state: 'pending',
        onAnswer: () => {},
      }),
      container,
    );
    expect(container.querySelector('.approval-detail')?.textContent).toBe('覆盖文件 f');
    expect(container.querySelector('tr.diff-added')?.textContent).toContain('new 0');
  });
});
