import { accountStatus, settings } from '../../state/app';

const TEXT = {
  user: '账号',
  connected: '已连接账号服务',
  offline: '账号服务未连接',
  signedOut: '未登录',
  workspace: '工作区',
  model: '模型',
  noModel: '未配置',
};

export function StatusBar() {
  const status = accountStatus.value;
  const user = status?.user;
  const name = user ? String(user.display_name || user.username || user.id) : '';
  const current = settings.value;
  const connectionText = !user
    ? TEXT.signedOut
    : status?.connected
      ? TEXT.connected
      : status?.connection_error || TEXT.offline;
  return (
    <footer class="statusbar" aria-label="状态栏">
      {user && (
        <span class="status-item" title={String(user.username ?? '')}>
          <span class="status-label">{TEXT.user}</span>
          <span data-testid="status-user">{name}</span>
        </span>
      )}
      {status && (
        <span class={`status-item connection ${!user ? '' : status.connected ? 'online' : 'offline'}`} data-testid="status-connection">
          <span class="dot" aria-hidden="true" />
          {connectionText}
        </span>
      )}
      {current && (
        <span class="status-item grow" title={current.workspace}>
          <span class="status-label">{TEXT.workspace}</span>
          <span class="ellipsis" data-testid="status-workspace">
            {current.workspace}
          </span>
        </span>
      )}
      {current && (
        <span class="status-item">
          <span class="status-label">{TEXT.model}</span>
          {current.model || TEXT.noModel}
        </span>
      )}
    </footer>
  );
}
