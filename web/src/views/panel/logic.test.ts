import { describe, expect, it } from 'vitest';
import type { InstalledSkill } from '../../api/panel';
import {
  canEnable,
  categoriesOf,
  crumbsOf,
  filterSkills,
  formatSize,
  formatTime,
  isoToLocal,
  localToIso,
  missingConsents,
  parentOf,
  scheduleState,
} from './logic';

describe('folder paths', () => {
  it('builds crumbs from the workspace down', () => {
    expect(crumbsOf('')).toEqual([{ name: '工作区', path: '' }]);
    expect(crumbsOf('src/app')).toEqual([
      { name: '工作区', path: '' },
      { name: 'src', path: 'src' },
      { name: 'app', path: 'src/app' },
    ]);
  });
  it.each([
    ['', ''],
    ['src', ''],
    ['src/app/x', 'src/app'],
  ])('parent of %j is %j', (path, parent) => expect(parentOf(path)).toBe(parent));
});

describe('formatting', () => {
  it.each([
    [null, ''],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
  ])('size %j', (bytes, text) => expect(formatSize(bytes)).toBe(text));
  it('keeps a time that does not parse', () => expect(formatTime('明天')).toBe('明天'));
  it('shows seconds where asked, so versions a few seconds apart differ', () => {
    const a = formatTime('2026-05-01T09:30:05+00:00', true);
    const b = formatTime('2026-05-01T09:30:41+00:00', true);
    expect(a).toMatch(/^2026-05-01 \d{2}:30:05$/);
    expect(a).not.toBe(b);
    expect(formatTime('2026-05-01T09:30:05+00:00')).toMatch(/^2026-05-01 \d{2}:30$/);
  });
});

describe('localToIso', () => {
  it('adds the browser offset of that moment, so it names the same instant', () => {
    const iso = localToIso('2026-05-01T09:30');
    expect(iso).toMatch(/^2026-05-01T09:30:00[+-]\d{2}:\d{2}$/);
    expect(new Date(iso).getTime()).toBe(new Date(2026, 4, 1, 9, 30).getTime());
  });
  it.each(['', '2026-05-01', '2026-02-30T10:00', '2026-13-01T10:00', 'x'])('refuses %j', (value) =>
    expect(localToIso(value)).toBe(''),
  );
});

describe('isoToLocal', () => {
  it('gives back the local value a saved time was made from', () => {
    for (const value of ['2026-05-01T09:30', '2026-12-31T23:59', '2026-03-29T02:30'])
      expect(isoToLocal(localToIso(value))).toBe(isoToLocal(new Date(localToIso(value)).toISOString()));
    expect(isoToLocal(localToIso('2026-05-01T09:30'))).toBe('2026-05-01T09:30');
  });
  it.each(['', 'x', null, undefined])('gives nothing for %j', (value) => expect(isoToLocal(value)).toBe(''));
});

describe('skill consents', () => {
  const skill = {
    permissions: [
      { id: 'schedule.run', name: '', description: '', risk: 'high', required: true },
      { id: 'files.read', name: '', description: '', risk: 'low', required: false },
      { id: 'legacy', name: '', description: '', risk: 'low' }, // no flag: required
    ],
  };
  it('waits for every required permission and ignores optional ones', () => {
    expect(missingConsents(skill, [])).toEqual(['schedule.run', 'legacy']);
    expect(missingConsents(skill, ['schedule.run', 'files.read'])).toEqual(['legacy']);
    expect(missingConsents(skill, ['schedule.run', 'legacy'])).toEqual([]);
  });
  it('allows enabling only with the required grants', () => {
    const installed = (granted: string[]) => ({ ...skill, granted_permissions: granted }) as unknown as InstalledSkill;
    expect(canEnable(installed(['schedule.run']))).toBe(false);
    expect(canEnable(installed(['legacy', 'schedule.run']))).toBe(true);
  });
});

describe('skill search and filter', () => {
  const rows = [
    { name: '文档助手', description: '整理 Word 文档', category: '办公' },
    { name: 'Web Research', description: '联网搜索并引用来源', category: '研究' },
    { name: '定时任务', description: '按时运行', category: '效率' },
  ];
  it.each([
    ['', '', 3],
    ['word', '', 1],
    ['WEB', '', 1],
    ['  ', '研究', 1],
    ['文档', '研究', 0],
    ['办公', '', 1],
  ])('query %j in %j', (query, category, count) => expect(filterSkills(rows, query, category)).toHaveLength(count));
  it('lists each category once, in order', () =>
    expect(categoriesOf([...rows, { category: '办公' }, { category: '' }])).toEqual(['办公', '研究', '效率']));
});

describe('scheduleState', () => {
  const task = { enabled: true, last_status: '', repeat: 'none', last_run_at: null as string | null };
  it.each([
    ['waiting for its first run', task, 'pending'],
    ['running', { ...task, last_status: 'running' }, 'running'],
    [
      'a one-off task that ran (the server switched it off)',
      { ...task, enabled: false, last_status: 'completed', last_run_at: '2026-05-01T09:00:00+00:00' },
      'completed',
    ],
    [
      'a one-off task whose run failed',
      { ...task, enabled: false, last_status: 'error', last_run_at: '2026-05-01T09:00:00+00:00' },
      'error',
    ],
    ['paused by the user', { ...task, enabled: false }, 'paused'],
    [
      'a daily task paused after runs',
      { ...task, enabled: false, repeat: 'daily', last_status: 'completed', last_run_at: 'x' },
      'paused',
    ],
    ['a daily task whose last run failed', { ...task, repeat: 'daily', last_status: 'error' }, 'error'],
  ])('%s', (_, t, state) => expect(scheduleState(t)).toBe(state));
});
