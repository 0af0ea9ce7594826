import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, CLIENT_TEXT, onSignedOut, setToken } from './client';
import { chat } from './endpoints';
import type { ChatEvent } from './types';

afterEach(() => {
  vi.unstubAllGlobals();
  onSignedOut(null);
});

function jsonResponse(status: number, payload: unknown): Response {
  return new Response(JSON.stringify(payload), {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
  });
}

function stubFetch(response: () => Response | Promise<Response>) {
  const fetchMock = vi.fn(async () => response());
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

function callOf(fetchMock: ReturnType<typeof stubFetch>, index = 0) {
  const [path, init] = fetchMock.mock.calls[index] as unknown as [string, RequestInit];
  return { path, init, headers: init.headers as Record<string, string> };
}

describe('api', () => {
  it('sends the token on a GET without a body', async () => {
    const fetchMock = stubFetch(() => jsonResponse(200, { sessions: [] }));
    setToken('tok-1');
    await api('/api/sessions');
    const { path, init, headers } = callOf(fetchMock);
    expect(path).toBe('/api/sessions');
    expect(init.method).toBe('GET');
    expect(headers['X-Kivo-Token']).toBe('tok-1');
    expect(init.body).toBeUndefined();
  });

  it('POSTs a JSON body with its content type, keeping Chinese text as it is', async () => {
    const fetchMock = stubFetch(() => jsonResponse(200, { ok: true }));
    setToken('tok-2');
    await api('/api/x', { body: { name: '测试' } });
    const { init, headers } = callOf(fetchMock);
    expect(init.method).toBe('POST');
    expect(headers['Content-Type']).toMatch(/^application\/json/);
    expect(init.body).toBe('{"name":"测试"}');
  });

  it.each([
    [
      'a plain failure',
      400,
      { error: '项目文件夹不存在：/x' },
      { message: '项目文件夹不存在：/x', reauth: false, retry: false, out: false },
    ],
    ['the sign-in gate', 401, { error: '请先登录' }, { message: '请先登录', reauth: false, retry: false, out: true }],
    [
      'an account failure that ends the sign-in',
      401,
      { error: '登录已过期', reauth_required: true, retryable: false },
      { message: '登录已过期', reauth: true, retry: false, out: true },
    ],
    [
      'an unreachable account service',
      400,
      { error: '无法连接 Kivo 账号服务器，请检查网络和服务器地址', reauth_required: false, retryable: true },
      { message: '无法连接 Kivo 账号服务器，请检查网络和服务器地址', reauth: false, retry: true, out: false },
    ],
    [
      'a wrong token',
      403,
      { error: '未授权的本地请求' },
      { message: '未授权的本地请求', reauth: false, retry: false, out: false },
    ],
    [
      'a body without error text',
      502,
      { detail: 'x' },
      { message: CLIENT_TEXT.failed(502), reauth: false, retry: false, out: false },
    ],
  ])('turns %s into ApiError', async (_title, status, payload, expected) => {
    stubFetch(() => jsonResponse(status, payload));
    const listener = vi.fn();
    onSignedOut(listener);
    const error = (await api('/api/settings').catch((e) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error.status).toBe(status);
    expect(error.message).toBe(expected.message);
    expect(error.reauthRequired).toBe(expected.reauth);
    expect(error.retryable).toBe(expected.retry);
    expect(error.signedOut).toBe(expected.out);
    expect(listener).toHaveBeenCalledTimes(expected.out ? 1 : 0);
  });

  it('refuses a 200 that is the page instead of JSON', async () => {
    stubFetch(() => new Response('<!doctype html>', { status: 200, headers: { 'Content-Type': 'text/html' } }));
    const error = (await api('/api/unknown').catch((e) => e)) as ApiError;
    expect(error.message).toBe(CLIENT_TEXT.notJson);
  });

  it('reports a dead local server as a retryable failure', async () => {
    stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    const error = (await api('/api/account').catch((e) => e)) as ApiError;
    expect(error.message).toBe(CLIENT_TEXT.offline);
    expect(error.retryable).toBe(true);
  });
});

describe('chat.send', () => {
  it('sends the turn with the token and streams its events', async () => {
    const text = 'event: status\ndata: {"message":"Kivo 正在思考"}\n\nevent: done\ndata: {"ok":true}\n\n';
    const fetchMock = stubFetch(
      () => new Response(text, { status: 200, headers: { 'Content-Type': 'text/event-stream; charset=utf-8' } }),
    );
    setToken('tok-3');
    const events: ChatEvent[] = [];
    await chat.send('s1', '你好', [{ mime: 'image/png', data_url: 'data:image/png;base64,AA==' }], (e) =>
      events.push(e),
    );
    const { path, init, headers } = callOf(fetchMock);
    expect(path).toBe('/api/chat');
    expect(headers['X-Kivo-Token']).toBe('tok-3');
    expect(JSON.parse(init.body as string)).toEqual({
      session_id: 's1',
      message: '你好',
      attachments: [{ mime: 'image/png', data_url: 'data:image/png;base64,AA==' }],
    });
    expect(events).toEqual([
      { event: 'status', data: { message: 'Kivo 正在思考' } },
      { event: 'done', data: { ok: true } },
    ]);
  });

  it('throws the refusal of a turn that never started', async () => {
    stubFetch(() => jsonResponse(400, { error: '必须提供对话和消息内容' }));
    const onEvent = vi.fn();
    const error = (await chat.send('s1', '', [], onEvent).catch((e) => e)) as ApiError;
    expect(error.message).toBe('必须提供对话和消息内容');
    expect(onEvent).not.toHaveBeenCalled();
  });

  it('answers an approval with its decision and the allowed flag', async () => {
    const fetchMock = stubFetch(() => jsonResponse(200, { ok: true }));
    await chat.approve('id-1', 'deny');
    await chat.approve('id-2', 'hour');
    expect(JSON.parse(callOf(fetchMock, 0).init.body as string)).toEqual({
      id: 'id-1',
      decision: 'deny',
      allowed: false,
    });
    expect(JSON.parse(callOf(fetchMock, 1).init.body as string)).toEqual({
      id: 'id-2',
      decision: 'hour',
      allowed: true,
    });
  });
});
