import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, setToken } from './client';
import { files, memories, schedules, skills } from './panel';

afterEach(() => vi.unstubAllGlobals());

function stubFetch(status: number, payload: unknown) {
  const fetchMock = vi.fn(
    async () =>
      new Response(JSON.stringify(payload), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } }),
  );
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

function call(fetchMock: ReturnType<typeof stubFetch>) {
  const [path, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
  return { path, method: init.method, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) };
}

describe('panel routes', () => {
  // Each call: the route, method and body it must send. Paths with spaces, slashes and Chinese must survive
  // as one query value; ids go into the last path segment.
  const cases: [string, () => Promise<unknown>, string, string, unknown][] = [
    [
      'list a folder',
      () => files.list('文档/a b&c'),
      'GET',
      '/api/files?path=%E6%96%87%E6%A1%A3%2Fa%20b%26c',
      undefined,
    ],
    ['read a file', () => files.read('src/x.ts'), 'GET', '/api/file?path=src%2Fx.ts', undefined],
    [
      'preview',
      () => files.preview('报告.docx'),
      'GET',
      `/api/preview?path=${encodeURIComponent('报告.docx')}`,
      undefined,
    ],
    ['versions', () => files.versions('a.txt'), 'GET', '/api/file/versions?path=a.txt', undefined],
    [
      'save sends the approval',
      () => files.save('a.txt', '内容'),
      'POST',
      '/api/file',
      { path: 'a.txt', content: '内容', approved: true },
    ],
    ['copy', () => files.copy('a.txt'), 'POST', '/api/file/copy', { path: 'a.txt' }],
    [
      'restore sends the approval',
      () => files.restore('a.txt', 'v1'),
      'POST',
      '/api/file/restore',
      { path: 'a.txt', version_id: 'v1', approved: true },
    ],
    ['open', () => files.open('a.docx'), 'POST', '/api/file/open', { path: 'a.docx' }],
    ['skills', () => skills.list(), 'GET', '/api/skills', undefined],
    [
      'install',
      () => skills.install('web-search', ['network.access']),
      'POST',
      '/api/skills/install',
      { id: 'web-search', granted_permissions: ['network.access'] },
    ],
    [
      'toggle',
      () => skills.toggle('web-search', false),
      'POST',
      '/api/skills/toggle',
      { id: 'web-search', enabled: false },
    ],
    [
      'permissions',
      () => skills.permissions('x', []),
      'POST',
      '/api/skills/permissions',
      { id: 'x', granted_permissions: [] },
    ],
    ['learn', () => skills.learn('x', '规则'), 'POST', '/api/skills/learn', { id: 'x', note: '规则' }],
    ['uninstall', () => skills.uninstall('x'), 'POST', '/api/skills/uninstall', { id: 'x' }],
    ['memories', () => memories.list(), 'GET', '/api/memories', undefined],
    [
      'add memory',
      () => memories.add('称呼', '叫我小王'),
      'POST',
      '/api/memories',
      { title: '称呼', content: '叫我小王' },
    ],
    ['delete memory', () => memories.remove('a/b'), 'DELETE', '/api/memories/a%2Fb', undefined],
    ['schedules', () => schedules.list(), 'GET', '/api/schedules', undefined],
    ['delete schedule', () => schedules.remove('abc'), 'DELETE', '/api/schedules/abc', undefined],
  ];
  it.each(cases)('%s', async (_name, run, method, path, body) => {
    const fetchMock = stubFetch(200, { ok: true });
    setToken('t');
    await run();
    expect(call(fetchMock)).toEqual({ path, method, body });
  });

  it('creates a task with the draft as the body', async () => {
    const fetchMock = stubFetch(201, { id: 'n1' });
    const draft = {
      name: '日报',
      prompt: '整理',
      next_run_at: '2026-05-01T09:00:00+08:00',
      repeat: 'daily' as const,
      granted_permissions: ['read'],
    };
    expect(await schedules.create(draft)).toEqual({ id: 'n1' });
    expect(call(fetchMock).body).toEqual(draft);
  });
});

describe('panel answers', () => {
  it('unwraps lists and defaults missing members', async () => {
    stubFetch(200, { path: 'a', items: [{ id: 'v1' }] });
    expect(await files.versions('a')).toEqual([{ id: 'v1' }]);
    stubFetch(200, {});
    expect(await memories.list()).toEqual([]);
    expect(await skills.list()).toEqual({ catalog: [], installed: [] });
    expect(await schedules.list()).toEqual({ available: false, items: [] });
    stubFetch(200, { available: true, items: [{ id: 's' }] });
    expect(await schedules.list()).toEqual({ available: true, items: [{ id: 's' }] });
  });

  it('turns a refusal into ApiError with the server message', async () => {
    stubFetch(400, { error: '首个正式版只支持 Windows 系统默认程序' });
    const failure = await files.open('a.docx').catch((e) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure.message).toBe('首个正式版只支持 Windows 系统默认程序');
    expect(failure.status).toBe(400);
  });
});
