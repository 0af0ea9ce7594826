// @vitest-environment jsdom
import { h, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { TabPage } from './TabPage';

const TABS = { a: '甲', b: '乙', c: '丙' };
type Tab = keyof typeof TABS;

function Page({ start }: { start: Tab }) {
  const [tab, setTab] = useState<Tab>(start);
  return h(TabPage<Tab>, {
    name: 'demo',
    class: 'settings',
    title: '示例',
    tabs: TABS,
    current: tab,
    onSelect: setTab,
    children: `面板${tab}`,
  });
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('TabPage', () => {
  it.each([
    ['a', 'ArrowRight', 'b'],
    ['a', 'ArrowLeft', 'c'],
    ['c', 'ArrowRight', 'a'],
    ['b', 'ArrowLeft', 'a'],
    ['b', 'Enter', 'b'],
  ] as [Tab, string, Tab][])('from %s, %s selects and focuses %s', (start, key, expected) => {
    const container = document.body.appendChild(document.createElement('div'));
    act(() => render(h(Page, { start }), container));
    const list = container.querySelector('[role="tablist"]')!;
    act(() => {
      list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });
    const selected = [...container.querySelectorAll('[role="tab"]')].filter(
      (tab) => tab.getAttribute('aria-selected') === 'true',
    );
    expect(selected.map((tab) => [tab.id, tab.getAttribute('tabindex')])).toEqual([[`demo-tab-${expected}`, '0']]);
    const panel = container.querySelector('[role="tabpanel"]')!;
    expect([panel.id, panel.getAttribute('aria-labelledby'), panel.textContent]).toEqual([
      'demo-panel',
      `demo-tab-${expected}`,
      `面板${expected}`,
    ]);
    if (key !== 'Enter') expect(document.activeElement?.id).toBe(`demo-tab-${expected}`);
  });
});
