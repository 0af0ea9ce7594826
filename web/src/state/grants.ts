// The "allowed for an hour" grants of this launch, shown in the status line until they end or are revoked.

import { signal } from '@preact/signals';
import { api } from '../api/client';

export interface Grant {
  kind: string;
  /** When it ends, in the page's clock. */
  until: number;
}

export const grants = signal<Grant[]>([]);
export const grantsError = signal('');

/** The grants still in force at `now`, with their whole minutes left (at least 1 while any time is left). */
export function liveGrants(list: Grant[], now: number): Array<Grant & { minutes: number }> {
  return list
    .filter((g) => g.until > now)
    .map((g) => ({ ...g, minutes: Math.max(1, Math.ceil((g.until - now) / 60_000)) }));
}

export function fromAnswer(answer: { grants?: { kind: string; expires_in: number }[] }, now: number): Grant[] {
  return (answer.grants ?? []).map((g) => ({ kind: g.kind, until: now + g.expires_in * 1000 }));
}

export async function loadGrants(): Promise<void> {
  try {
    grants.value = fromAnswer(
      await api<{ grants?: { kind: string; expires_in: number }[] }>('/api/approval/grants'),
      Date.now(),
    );
    grantsError.value = '';
  } catch {
    // The status line keeps what it knew; the next answer or run end asks again.
  }
}

export async function revokeGrant(kind: string): Promise<void> {
  try {
    await api<{ ok: boolean }>('/api/approval/grants/revoke', { body: { kind } });
    grantsError.value = '';
  } catch (error) {
    grantsError.value = (error as Error).message;
  }
  await loadGrants();
}
