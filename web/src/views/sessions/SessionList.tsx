import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { ConfirmDialog } from '../../components/Dialog';
import { screen, signOut } from '../../state/app';
import {
  currentId,
  deleteSession,
  newSession,
  openSession,
  runs,
  sessionList,
  sessionsError,
  sessionsLoaded,
  transcripts,
} from '../../state/chat';
import type { SessionSummary } from '../../api/types';
import { leave } from '../../state/unsaved';
import { inTeamMode, joined } from '../../state/enterprise';
import { formatWhen } from './format';
import { TEXT } from './text';

let marked = false;

const SIDEBAR_KEY = 'kivo.sidebar-collapsed';
const collapsed = signal(localStorage.getItem(SIDEBAR_KEY) === '1');
function toggleSidebar(value: boolean): void {
  collapsed.value = value;
  localStorage.setItem(SIDEBAR_KEY, value ? '1' : '0');
  // The focus stays on the toggle, which is drawn anew in the other state.
  requestAnimationFrame(() => document.querySelector<HTMLElement>('[data-testid="sidebar-toggle"]')?.focus());
}

// A run in another conversation may be waiting for the user; the list says so, or it would wait unseen.
function waitsForApproval(id: string): boolean {
  return (transcripts.value[id] ?? []).some(
    (item) => item.type === 'approval' && (item.state === 'pending' || item.state === 'sending'),
  );
}

export function SessionList() {
  const [pendingDelete, setPendingDelete] = useState<SessionSummary | null>(null);
  const [deleteError, setDeleteError] = useState('');
  const [busy, setBusy] = useState(false);
  const [createError, setCreateError] = useState('');
  const loaded = sessionsLoaded.value;

  useEffect(() => {
    // Lets the browser tests measure how soon the list becomes usable after navigation.
    if (loaded && !marked) {
      marked = true;
      performance.mark('kivo-sessions-interactive');
    }
  }, [loaded]);

  const create = async () => {
    setCreateError('');
    try {
      await newSession();
      screen.value = 'chat';
    } catch (error) {
      setCreateError((error as Error).message);
    }
  };

  const confirmDelete = async () => {
    if (!pendingDelete) return;
    setBusy(true);
    setDeleteError('');
    try {
      await deleteSession(pendingDelete.id);
      setPendingDelete(null);
    } catch (error) {
      setDeleteError((error as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const open = (id: string) => {
    screen.value = 'chat';
    void openSession(id);
  };

  const toggle = (
    <button
      type="button"
      class="icon-button sidebar-toggle"
      aria-expanded={!collapsed.value}
      aria-label={collapsed.value ? TEXT.expand : TEXT.collapse}
      title={collapsed.value ? TEXT.expand : TEXT.collapse}
      onClick={() => toggleSidebar(!collapsed.value)}
      data-testid="sidebar-toggle"
    >
      {collapsed.value ? '»' : '«'}
    </button>
  );
  if (collapsed.value) {
    return (
      <nav class="sidebar collapsed" aria-label={TEXT.heading}>
        {toggle}
      </nav>
    );
  }

  return (
    <nav class="sidebar" aria-label={TEXT.heading}>
      {toggle}
      <button
        type="button"
        class="button primary block"
        onClick={() => leave(() => void create())}
        data-testid="new-session"
      >
        {TEXT.newChat}
      </button>
      {createError && (
        <p class="form-error" role="alert">
          {createError}
        </p>
      )}
      <h2 class="sidebar-heading">{TEXT.heading}</h2>
      {!loaded && <p class="muted small">{TEXT.loading}</p>}
      {sessionsError.value && (
        <p class="form-error" role="alert">
          {sessionsError.value}
        </p>
      )}
      {loaded && sessionList.value.length === 0 && !sessionsError.value && <p class="muted small">{TEXT.empty}</p>}
      <ul class="session-list" data-testid="session-list" aria-busy={!loaded}>
        {sessionList.value.map((session) => {
          const title = session.title || TEXT.untitled;
          const active = session.id === currentId.value && (screen.value === 'chat' || screen.value === 'panel');
          return (
            <li key={session.id} class={active ? 'session active' : 'session'}>
              <button
                type="button"
                class="session-open"
                aria-current={active ? 'page' : undefined}
                onClick={() => leave(() => open(session.id))}
                title={title}
              >
                <span class="session-title">
                  {title}
                  {inTeamMode(session.id) && <span class="badge team">{TEXT.team}</span>}
                </span>
                <span class="session-meta">
                  {runs.value[session.id] ? (
                    waitsForApproval(session.id) ? (
                      <span class="badge warn">{TEXT.waiting}</span>
                    ) : (
                      <span class="badge live">{TEXT.running}</span>
                    )
                  ) : (
                    formatWhen(session.updated_at)
                  )}
                </span>
              </button>
              <button
                type="button"
                class="icon-button session-delete"
                aria-label={`${TEXT.delete}：${title}`}
                title={TEXT.delete}
                onClick={() => {
                  setDeleteError('');
                  setPendingDelete(session);
                }}
              >
                <span class="glyph trash" aria-hidden="true" />
              </button>
            </li>
          );
        })}
      </ul>
      <div class="sidebar-foot">
        <button
          type="button"
          class={screen.value === 'panel' ? 'button block active' : 'button block'}
          onClick={() => leave(() => (screen.value = screen.value === 'panel' ? 'chat' : 'panel'))}
          data-testid="open-panel"
        >
          {screen.value === 'panel' ? TEXT.closePanel : TEXT.panel}
        </button>
        {joined.value && (
          <button
            type="button"
            class={screen.value === 'team' ? 'button block active' : 'button block'}
            onClick={() => leave(() => (screen.value = screen.value === 'team' ? 'chat' : 'team'))}
            data-testid="open-team"
          >
            {screen.value === 'team' ? TEXT.chat : TEXT.teamArea}
          </button>
        )}
        <button
          type="button"
          class={screen.value === 'settings' ? 'button block active' : 'button block'}
          onClick={() => leave(() => (screen.value = screen.value === 'settings' ? 'chat' : 'settings'))}
          data-testid="open-settings"
        >
          {screen.value === 'settings' ? TEXT.chat : TEXT.settings}
        </button>
        <button
          type="button"
          class={screen.value === 'account' ? 'button block active' : 'button block'}
          onClick={() => leave(() => (screen.value = screen.value === 'account' ? 'chat' : 'account'))}
          data-testid="open-account"
        >
          {screen.value === 'account' ? TEXT.chat : TEXT.account}
        </button>
        <button type="button" class="button block subtle" onClick={() => leave(() => void signOut())}>
          {TEXT.signOut}
        </button>
      </div>
      {pendingDelete && (
        <ConfirmDialog
          title={TEXT.deleteTitle}
          message={TEXT.deleteMessage(pendingDelete.title || TEXT.untitled)}
          confirmLabel={TEXT.deleteConfirm}
          danger
          busy={busy}
          error={deleteError}
          onConfirm={() => void confirmDelete()}
          onClose={() => setPendingDelete(null)}
          fallbackFocus={() => document.getElementById('composer-input')}
        />
      )}
    </nav>
  );
}
