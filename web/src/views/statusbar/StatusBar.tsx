import type { AccountStatus } from '../../api/types';
import { useEffect, useState } from 'preact/hooks';
import { APPROVAL_KINDS } from '../../components/tools';
import { accountStatus, isSignedIn, phase, settings } from '../../state/app';
import { grants, grantsError, liveGrants, loadGrants, revokeGrant } from '../../state/grants';
import { currentId } from '../../state/chat';
import { inTeamMode } from '../../state/enterprise';

export const TEXT = {
  user: '账号',
  connected: '已连接账号服务',
  offline: '账号服务未连接',
  signedOut: '未登录',
  workspace: '工作区',
  model: '模型',
  noModel: '未配置',
  teamModel: '团队模型',
  grant: (kind: string, minutes: number) => `一小时内允许：${kind}（剩 ${minutes} 分钟）`,
  revoke: (kind: string) => `撤销“${kind}”的一小时授权`,
};

// The hour grants in force, each with a button that ends it. The minutes left are redrawn every half minute.
function Grants() {
  const [now, setNow] = useState(Date.now());
  const live = liveGrants(grants.value, now);
  const any = live.length > 0;
  useEffect(() => {
    if (!any) return;
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, [any]);
  useEffect(() => void loadGrants(), []);
  if (!any && !grantsError.value) return null;
  return (
    <span class="status-item grants" data-testid="status-grants">
      {live.map((g) => {
        const kind = APPROVAL_KINDS[g.kind] ?? g.kind;
        return (
          <span key={g.kind} class="grant">
            {TEXT.grant(kind, g.minutes)}
            <button
              type="button"
              class="grant-revoke"
              aria-label={TEXT.revoke(kind)}
              title={TEXT.revoke(kind)}
              onClick={() => void revokeGrant(g.kind)}
            >
              ×
            </button>
          </span>
        );
      })}
      {grantsError.value && <span class="offline">{grantsError.value}</span>}
    </span>
  );
}

type Connection = { text: string; tone: '' | 'online' | 'offline' };

/** What the status bar says about the account service. A lapsed access token without a failure is not a
 *  fault (the next account call renews it), so only a real connection error is shown as a warning. */
export function connectionOf(status: AccountStatus | null, signedIn: boolean): Connection {
  if (!status || !signedIn) return { text: TEXT.signedOut, tone: '' };
  if (status.connected) return { text: TEXT.connected, tone: 'online' };
  if (status.connection_error) return { text: status.connection_error, tone: 'offline' };
  return { text: TEXT.offline, tone: '' };
}

export function StatusBar() {
  const status = accountStatus.value;
  // The last status may still name a user after a 401 sent the page back to the sign-in form.
  const signedIn = phase.value === 'ready' && isSignedIn(status);
  const user = signedIn ? status!.user! : null;
  const name = user ? String(user.display_name || user.username || user.id) : '';
  const current = signedIn ? settings.value : null;
  const connection = connectionOf(status, signedIn);
  return (
    <footer class="statusbar" aria-label="状态栏">
      {user && (
        <span class="status-item" title={String(user.username ?? '')}>
          <span class="status-label">{TEXT.user}</span>
          <span data-testid="status-user">{name}</span>
        </span>
      )}
      {status && (
        <span
          class={`status-item connection ${connection.tone}`}
          data-testid="status-connection"
          title={connection.text}
        >
          <span class="dot" aria-hidden="true" />
          <span class="ellipsis">{connection.text}</span>
        </span>
      )}
      {signedIn && <Grants />}
      {current && (
        <span class="status-item grow" title={current.workspace}>
          <span class="status-label">{TEXT.workspace}</span>
          <span class="ellipsis" data-testid="status-workspace">
            {current.workspace}
          </span>
        </span>
      )}
      {current && (
        <span class="status-item" data-testid="status-model">
          <span class="status-label">{TEXT.model}</span>
          {inTeamMode(currentId.value) ? TEXT.teamModel : current.model || TEXT.noModel}
        </span>
      )}
    </footer>
  );
}
