// Application state: who is signed in, which screen is shown, the settings and the provider catalog.

import { computed, signal } from '@preact/signals';
import { ApiError, onSignedOut, onStaleToken } from '../api/client';
import { account as accountApi, settings as settingsApi } from '../api/endpoints';
import type { AccountStatus, Provider, PublicSettings } from '../api/types';
import { preloadMarkdown } from '../components/Markdown';
import { loadSessions, resetChats } from './chat';
import { enterprise, loadEnterprise } from './enterprise';

export type Phase = 'loading' | 'unreachable' | 'signedOut' | 'ready';
export type Screen = 'chat' | 'settings' | 'panel' | 'account' | 'team';

export const phase = signal<Phase>('loading');
export const screen = signal<Screen>('chat');
export const accountStatus = signal<AccountStatus | null>(null);
/** A failure that sent the user back to the sign-in form, shown above it. */
export const signInNotice = signal('');
export const startupError = signal<ApiError | null>(null);
export const settings = signal<PublicSettings | null>(null);
export const catalog = signal<Provider[]>([]);
export const settingsError = signal('');
export const catalogError = signal('');
/** Set when the program answered that the page's token is not its own: only a reload helps. */
export const staleToken = signal(false);
onStaleToken(() => {
  staleToken.value = true;
});

export const currentProvider = computed<Provider | undefined>(() => {
  const id = settings.value?.provider_id;
  const rows = catalog.value;
  return rows.find((row) => row.id === id) ?? rows[rows.length - 1];
});

export function isSignedIn(status: AccountStatus | null): boolean {
  return Boolean(status && status.authenticated && status.user);
}

onSignedOut((error) => {
  if (phase.value === 'ready') signInNotice.value = error.message;
  phase.value = 'signedOut';
  resetChats();
});

export async function start(): Promise<void> {
  phase.value = 'loading';
  startupError.value = null;
  try {
    const status = await accountApi.status();
    accountStatus.value = status;
    if (!isSignedIn(status)) {
      phase.value = 'signedOut';
      return;
    }
    await enter();
  } catch (error) {
    if (error instanceof ApiError && error.signedOut) return;
    startupError.value = error instanceof ApiError ? error : new ApiError(String(error), 0);
    phase.value = 'unreachable';
  }
}

/** Loads what the signed-in screens need; the conversation list comes first so it shows at once. */
export async function enter(): Promise<void> {
  signInNotice.value = '';
  phase.value = 'ready';
  await Promise.all([loadSessions(), loadSettings(), loadCatalog(), loadEnterprise()]);
  void preloadMarkdown();
}

export async function loadSettings(): Promise<void> {
  try {
    settings.value = await settingsApi.get();
    settingsError.value = '';
  } catch (error) {
    settingsError.value = (error as Error).message;
  }
}

export async function loadCatalog(): Promise<void> {
  try {
    catalog.value = await settingsApi.catalog();
    catalogError.value = '';
  } catch (error) {
    // The model center shows this; the chat works without the catalog.
    catalogError.value = (error as Error).message;
  }
}

export async function refreshAccount(): Promise<void> {
  try {
    accountStatus.value = await accountApi.status();
    // A member an administrator recycled, or one just added to an organisation, sees it within a minute.
    if (isSignedIn(accountStatus.value)) void loadEnterprise(true);
  } catch {
    // The status bar keeps the last known state.
  }
}

export async function signedIn(status: AccountStatus): Promise<void> {
  accountStatus.value = status;
  screen.value = 'chat';
  await enter();
}

export async function signOut(): Promise<void> {
  try {
    accountStatus.value = await accountApi.logout();
  } finally {
    resetChats();
    settings.value = null;
    enterprise.value = null;
    phase.value = 'signedOut';
  }
}
