import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, setToken } from './client';

afterEach(() => vi.unstubAllGlobals());

function stubFetch(status: number, payload: unknown) {
  const fetchMock = vi.fn(async () => new Response(JSON.stringify(payload), { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('api', () => {
  it('sends the token and a JSON body', async () => {
    const fetchMock = stubFetch(200, { ok: true });
    setToken('tok');
    await api('/api/x', { method: 'POST', body: { a: 1 } });
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect((init.headers as Record<string, string>)['X-Kivo-Token']).toBe('tok');
    expect(init.body).toBe('{"a":1}');
  });

  it('turns an account failure into ApiError with its flags', async () => {
    stubFetch(401, { error: '请先登录', reauth_required: true, retryable: false });
    const error = (await api('/api/status').catch((e) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe('请先登录');
    expect(error.signedOut).toBe(true);
    expect(error.reauthRequired).toBe(true);
  });
});
