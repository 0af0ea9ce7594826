// @vitest-environment jsdom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApprovalCard } from './ApprovalCard';
import { ToolCard } from './ToolCard';

const root = () => document.body.appendChild(document.createElement('div'));
afterEach(() => {
  document.body.innerHTML = '';
});

function buttons(container: HTMLElement): string[] {
  return [...container.querySelectorAll('button')].map((b) => b.textContent ?? '');
}

describe('ApprovalCard', () => {
  it.each([
    [false, ['允许一次', '一小时内允许', '拒绝']],
    // On a high-risk card refusing comes first and holds the focus.
    [true, ['拒绝', '允许一次']],
  ])('high risk %s offers %j', (highRisk, expected) => {
    const container = root();
    act(() =>
      render(
        h(ApprovalCard, { kind: 'shell', detail: 'rm -rf build', highRisk, state: 'pending', onAnswer: () => {} }),
        container,
      ),
    );
    expect(buttons(container)).toEqual(expected);
    expect(container.textContent).toContain('运行命令');
    expect(container.textContent?.includes('高风险操作')).toBe(highRisk);
    expect(document.activeElement?.textContent === '拒绝').toBe(highRisk);
  });

  it('passes the decision of the clicked button and shows the outcome once answered', () => {
    const container = root();
    const onAnswer = vi.fn();
    render(h(ApprovalCard, { kind: 'write', detail: 'd', highRisk: false, state: 'pending', onAnswer }), container);
    container.querySelectorAll('button')[1].click();
    expect(onAnswer).toHaveBeenCalledWith('hour');
    render(h(ApprovalCard, { kind: 'write', detail: 'd', highRisk: false, state: 'deny', onAnswer }), container);
    expect(buttons(container)).toEqual([]);
    expect(container.textContent).toContain('已拒绝');
  });
});

describe('ToolCard', () => {
  it('shows running, then the failure with its message', () => {
    const container = root();
    render(h(ToolCard, { name: 'write_file', arguments: { path: 'a.txt' }, phase: 'started' }), container);
    expect(container.textContent).toContain('写入文件');
    expect(container.textContent).toContain('运行中');
    render(
      h(ToolCard, {
        name: 'write_file',
        arguments: { path: 'a.txt' },
        phase: 'finished',
        ok: false,
        error: '用户拒绝了 write 权限',
      }),
      container,
    );
    expect(container.textContent).toContain('失败');
    expect(container.textContent).toContain('用户拒绝了 write 权限');
  });

  it('says it waits while its approval is open, names arguments in Chinese and folds its result', () => {
    const container = root();
    const args = { path: 'a.txt', command: 'ls' };
    render(h(ToolCard, { name: 'run_command', arguments: args, phase: 'started', waiting: true }), container);
    expect(container.textContent).toContain('等待确认');
    expect(container.textContent).not.toContain('运行中');
    expect([...container.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['路径', '命令']);
    const result = { ok: true, exit_code: 0, stdout: 'out.txt', stderr: '' };
    render(h(ToolCard, { name: 'run_command', arguments: args, phase: 'finished', ok: true, result }), container);
    const details = container.querySelector('details.tool-result')!;
    expect(details.hasAttribute('open')).toBe(false);
    expect(details.textContent).toContain('退出码 0');
    expect(details.textContent).toContain('out.txt');
  });
});
