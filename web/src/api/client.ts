// The one client of the local API: sends the per-launch token, reads JSON answers and turns failures into
// ApiError carrying the server's own Chinese message.

export const CLIENT_TEXT = {
  offline: '无法连接本地 Kivo 服务，请确认程序仍在运行',
  notJson: '本地服务返回了无法识别的内容',
  failed: (status: number) => `请求失败（HTTP ${status}）`,
};

export const SIGNED_OUT_MESSAGE = '请先登录';
/** The frame's answer to a wrong token: the page holds the token of an earlier launch of the program. */
export const STALE_TOKEN_MESSAGE = '未授权的本地请求';

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly reauthRequired = false,
    readonly retryable = false,
  ) {
    super(message);
    this.name = 'ApiError';
  }
  /** The frame's "not signed in" answer, or an account failure after which the sign-in is gone. */
  get signedOut(): boolean {
    return (this.status === 401 && this.message === SIGNED_OUT_MESSAGE) || this.reauthRequired;
  }
}

export function readToken(doc: Document = document): string {
  const meta = doc.querySelector('meta[name="kivo-token"]');
  return meta?.getAttribute('content') ?? '';
}

let token = '';
let signedOutListener: ((error: ApiError) => void) | null = null;
let staleTokenListener: (() => void) | null = null;

export function setToken(value: string): void {
  token = value;
}

/** Called whenever an answer says the user is no longer signed in, so the page can show the sign-in form. */
export function onSignedOut(listener: ((error: ApiError) => void) | null): void {
  signedOutListener = listener;
}

/** Called when an answer says the page's token is not this launch's (the program restarted meanwhile). */
export function onStaleToken(listener: (() => void) | null): void {
  staleTokenListener = listener;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
}

export function requestInit(options: RequestOptions): RequestInit {
  const headers: Record<string, string> = { 'X-Kivo-Token': token };
  let body: string | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json; charset=utf-8';
    body = JSON.stringify(options.body);
  }
  return { method: options.method ?? (body === undefined ? 'GET' : 'POST'), headers, body, signal: options.signal };
}

export async function send(path: string, options: RequestOptions = {}): Promise<Response> {
  try {
    return await fetch(path, requestInit(options));
  } catch (error) {
    if (error instanceof DOMException && error.name === 'AbortError') throw error;
    throw new ApiError(CLIENT_TEXT.offline, 0, false, true);
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Builds the failure of a non-2xx answer from its JSON body (plain or account failure). */
export async function failureOf(response: Response): Promise<ApiError> {
  const payload: unknown = await response.json().catch(() => null);
  const body = isObject(payload) ? payload : {};
  const message = typeof body.error === 'string' && body.error ? body.error : CLIENT_TEXT.failed(response.status);
  const error = new ApiError(message, response.status, body.reauth_required === true, body.retryable === true);
  if (error.signedOut) signedOutListener?.(error);
  if (response.status === 403 && message === STALE_TOKEN_MESSAGE) staleTokenListener?.();
  return error;
}

export async function api<T>(path: string, options: RequestOptions = {}): Promise<T> {
  const response = await send(path, options);
  if (!response.ok) throw await failureOf(response);
  // An API path the server does not know is answered with the page itself; that is not a result.
  const type = response.headers.get('Content-Type') ?? '';
  if (!type.includes('json')) throw new ApiError(CLIENT_TEXT.notJson, response.status);
  const payload: unknown = await response.json().catch(() => undefined);
  if (!isObject(payload)) throw new ApiError(CLIENT_TEXT.notJson, response.status);
  return payload as T;
}
