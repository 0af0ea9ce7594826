import { useEffect } from 'preact/hooks';
import { phase, refreshAccount, screen, staleToken, start, startupError } from './state/app';
import { LeaveGuard } from './components/LeaveGuard';
import { Split } from './components/Split';
import { LazyAccount } from './views/account/LazyAccount';
import { AuthView } from './views/auth/AuthView';
import { ChatView } from './views/chat/ChatView';
import { LazyPanel } from './views/panel/LazyPanel';
import { LazyTeam } from './views/team/LazyTeam';
import { joined } from './state/enterprise';
import { SessionList } from './views/sessions/SessionList';
import { SettingsView } from './views/settings/SettingsView';
import { StatusBar } from './views/statusbar/StatusBar';
import { TitleBar } from './views/titlebar/TitleBar';

const TEXT = {
  loading: '正在连接本地服务…',
  unreachable: '暂时无法打开 Kivo',
  retry: '重试',
  stale: 'Kivo 已重新启动，这个页面的连接已失效。',
  reload: '重新加载页面',
};

const ACCOUNT_REFRESH_MS = 60_000;

export function App() {
  useEffect(() => {
    void start();
    const timer = setInterval(() => phase.value === 'ready' && void refreshAccount(), ACCOUNT_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <div class="app">
      <TitleBar />
      {staleToken.value && (
        <div class="stale-banner" role="alert" data-testid="stale-token">
          <span>{TEXT.stale}</span>
          <button type="button" class="button primary" onClick={() => location.reload()}>
            {TEXT.reload}
          </button>
        </div>
      )}
      <div class="app-body">{body()}</div>
      <StatusBar />
      <LeaveGuard />
    </div>
  );
}

function body() {
  switch (phase.value) {
    case 'loading':
      return <p class="centered muted">{TEXT.loading}</p>;
    case 'unreachable':
      return (
        <div class="centered">
          <h1>{TEXT.unreachable}</h1>
          <p class="form-error" role="alert">
            {startupError.value?.message}
          </p>
          <button type="button" class="button primary" onClick={() => void start()}>
            {TEXT.retry}
          </button>
        </div>
      );
    case 'signedOut':
      return <AuthView />;
    case 'ready':
      return (
        <div class="workspace">
          <SessionList />
          <main class="main">{mainView()}</main>
        </div>
      );
  }
}

function mainView() {
  if (screen.value === 'settings') return <SettingsView />;
  // The file panel opens beside the conversation, not in its place.
  if (screen.value === 'panel') return <Split left={<ChatView />} right={<LazyPanel />} />;
  if (screen.value === 'account') return <LazyAccount />;
  if (screen.value === 'team' && joined.value) return <LazyTeam />;
  return <ChatView />;
}
