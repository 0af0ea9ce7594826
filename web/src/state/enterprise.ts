// The user's organisation as the page needs it on every screen: whether they joined one (the team area and
// team chat are shown only then), whether they administer it, and which conversations talk to the team's
// model instead of the user's own.

import { computed, signal } from '@preact/signals';
import { api } from '../api/client';

export interface EnterpriseContext {
  joined: boolean;
  organization: { id: string; name: string; created_at?: string } | null;
  role: string | null;
  is_admin: boolean;
  default_space_id: string | null;
}

export const enterprise = signal<EnterpriseContext | null>(null);
export const joined = computed(() => enterprise.value?.joined === true);
export const isTeamAdmin = computed(() => joined.value && enterprise.value?.is_admin === true);

/** The team area's tab to show when it opens next (an error's link goes straight to the models). */
export const teamTab = signal<string>('overview');

/** `keep`: a failed look keeps what was known (the periodic refresh while the service is briefly away);
 *  otherwise the page behaves as for a user in no organisation until an answer comes. */
export async function loadEnterprise(keep = false): Promise<void> {
  try {
    enterprise.value = await api<EnterpriseContext>('/api/enterprise/context');
  } catch {
    if (!keep) enterprise.value = null;
  }
}

const MODE_KEY = 'kivo.team-conversations';

/** The saved set of conversation ids in team mode; anything unreadable counts as none. */
export function parseModes(saved: string | null): string[] {
  try {
    const value: unknown = JSON.parse(saved ?? '[]');
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

// Tests run without a browser storage; the choice then lasts only as long as the page.
const storage: Storage | null = typeof localStorage === 'undefined' ? null : localStorage;

export const teamConversations = signal<string[]>(parseModes(storage?.getItem(MODE_KEY) ?? null));

/** Team mode holds while the user is in an organisation: leaving it sends every conversation back to the
 *  personal model. While the context is unknown (the service did not answer) a team conversation stays
 *  one, so its next turn is refused by the organisation's side rather than sent to the personal model. */
export function inTeamMode(sessionId: string | null | undefined): boolean {
  return Boolean(sessionId) && enterprise.value?.joined !== false && teamConversations.value.includes(sessionId!);
}

export function setTeamMode(sessionId: string, team: boolean): void {
  const others = teamConversations.value.filter((id) => id !== sessionId);
  teamConversations.value = team ? [...others, sessionId] : others;
  storage?.setItem(MODE_KEY, JSON.stringify(teamConversations.value));
}
