// The account centre's rules, apart from the page so they can be tested.

import type { Device, DeviceList, UpdateCheck } from '../../api/account';
import type { User } from '../../api/types';

export const CURRENT_LEGAL_VERSION = '5.0-2026-08-01';

/** The devices with the current one first, then the most recently used; `current` set from the list's own
 *  mark or, where the service does not mark it, from the id the program holds. */
export function orderDevices(list: DeviceList): Device[] {
  const items = (list.items ?? []).map((d) => ({
    ...d,
    current: d.current === true || (Boolean(list.current_session_id) && d.session_id === list.current_session_id),
  }));
  return items.sort((a, b) => {
    if (a.current !== b.current) return a.current ? -1 : 1;
    return (b.last_seen_at ?? '').localeCompare(a.last_seen_at ?? '');
  });
}

/** Whether the user record lacks an acceptance of the current version of any of the three documents. */
export function legalPending(user: User | null | undefined): boolean {
  if (!user) return false;
  return (
    user.legal_version !== CURRENT_LEGAL_VERSION ||
    user.accepted_user_agreement !== true ||
    user.accepted_privacy_policy !== true ||
    user.accepted_enterprise_data_notice !== true
  );
}

const two = (n: number) => String(n).padStart(2, '0');

/** "kivo-export-<name>-20260501-0930.json": the user name kept to safe characters, the local time. */
export function exportFileName(username: string, now: Date): string {
  const safe = username.replace(/[^\p{L}\p{N}_.-]+/gu, '_').slice(0, 40) || 'account';
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}`;
  return `kivo-export-${safe}-${stamp}.json`;
}

/** What the update screen offers after a check: install only for an available, verified release. */
export function updateOffer(check: UpdateCheck | null): 'none' | 'optional' | 'mandatory' {
  if (!check?.available || !check.release) return 'none';
  return check.release.mandatory === true ? 'mandatory' : 'optional';
}
