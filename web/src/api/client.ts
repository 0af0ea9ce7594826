// The one client of the local API: sends the per-launch token and turns failures into ApiError.

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly reauthRequired = false,
    readonly retryable = false,
  ) {
    super(message);
  }
  get signedOut(): boolean {
    return this.status === 401;
  }
}

export function readToken(doc: Document = document): string {
  const meta = doc.querySelector('meta[name="kivo-token"]');
  return meta?.getAttribute('content') ?? '';
}

let token = '';
export function setToken(value: string): void {
  token = value;
}

export async function api<T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> {
  const headers: Record<string, string> = { 'X-Kivo-Token': token };
  let body: string | undefined;
  if (init.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(init.body);
  }
  let response: Response;
  try {
    response = await fetch(path, { method: init.method ?? 'GET', headers, body });
  } catch {
    throw new ApiError('无法连接本地 Kivo 服务，请确认程序仍在运行', 0, false, true);
  }
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const message = typeof payload.error === 'string' ? payload.error : `请求失败（${response.status}）`;
    throw new ApiError(message, response.status, Boolean(payload.reauth_required), Boolean(payload.retryable));
  }
  return payload as T;
}
