// What a failure shown in a conversation lets the user do next.

import { STALE_TOKEN_MESSAGE } from '../api/client';

/** The agent's own message for a run the user stopped. */
export const STOPPED_MESSAGE = '任务已由用户主动暂停';

export type ErrorKind = 'stopped' | 'staleToken' | 'teamModel' | 'settings' | 'retry';

/** `stopped` is no failure; `staleToken` needs a reload; `settings` points at the model center (missing or
 *  refused key, unknown model); `teamModel` points administrators at the organisation's models; anything
 *  else may be tried again. */
export function errorKind(text: string): ErrorKind {
  if (text.includes(STOPPED_MESSAGE)) return 'stopped';
  if (text === STALE_TOKEN_MESSAGE) return 'staleToken';
  if (text.includes('尚未配置企业模型')) return 'teamModel';
  if (/模型中心|API 密钥|API Key|设置并填写模型/.test(text)) return 'settings';
  return 'retry';
}
