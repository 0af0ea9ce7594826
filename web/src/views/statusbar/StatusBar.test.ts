// @vitest-environment jsdom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { AccountStatus, PublicSettings } from '../../api/types';
import { accountStatus, phase, settings, type Phase } from '../../state/app';
import { StatusBar, TEXT } from './StatusBar';

const USER = { id: 'u1', username: 'li', display_name: '李雷' };

function status(change: Partial<AccountStatus>): AccountStatus {
  return {
    authenticated: true,
    connected: true,
    connection_error: '',
    user: USER,
    session_id: 's',
    server_url: 'https://a',
    ...change,
  };
}

afterEach(() => {
  document.body.innerHTML = '';
  accountStatus.value = null;
  settings.value = null;
});

describe('StatusBar', () => {
  it.each<
    [
      string,
      Phase,
      Partial<AccountStatus>,
      { user: string | null; connection: string; tone: string; workspace: boolean },
    ]
  >([
    [
      'signed in and connected',
      'ready',
      {},
      { user: '李雷', connection: TEXT.connected, tone: 'online', workspace: true },
    ],
    [
      'offline with the start-up failure',
      'ready',
      { connected: false, connection_error: '无法连接 Kivo 账号服务器，请检查网络和服务器地址' },
      {
        user: '李雷',
        connection: '无法连接 Kivo 账号服务器，请检查网络和服务器地址',
        tone: 'offline',
        workspace: true,
      },
    ],
    [
      'an access token that lapsed without a failure',
      'ready',
      { connected: false },
      { user: '李雷', connection: TEXT.offline, tone: '', workspace: true },
    ],
    [
      'sent back to sign-in while the last status still names the user',
      'signedOut',
      {},
      { user: null, connection: TEXT.signedOut, tone: '', workspace: false },
    ],
    [
      'a stale record without a sign-in',
      'signedOut',
      { authenticated: false, connected: false },
      { user: null, connection: TEXT.signedOut, tone: '', workspace: false },
    ],
  ])('%s', (_title, currentPhase, change, expected) => {
    phase.value = currentPhase;
    accountStatus.value = status(change);
    settings.value = { workspace: '/home/li/项目', model: 'gpt-5' } as PublicSettings;
    const container = document.body.appendChild(document.createElement('div'));
    render(h(StatusBar, {}), container);
    const user = container.querySelector('[data-testid="status-user"]');
    expect(user?.textContent ?? null).toBe(expected.user);
    const connection = container.querySelector('[data-testid="status-connection"]')!;
    expect(connection.textContent).toBe(expected.connection);
    expect(connection.classList.contains('online')).toBe(expected.tone === 'online');
    expect(connection.classList.contains('offline')).toBe(expected.tone === 'offline');
    expect(Boolean(container.querySelector('[data-testid="status-workspace"]'))).toBe(expected.workspace);
  });
});
