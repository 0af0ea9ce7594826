// The team screens' rules that do not depend on the page: what a form sends, what a typed confirmation
// must say, how usage adds up.

import type { Protocol, UsageRow, UsageTotals } from '../../api/team';

export interface ModelForm {
  name: string;
  display_name: string;
  protocol: Protocol;
  base_url: string;
  /** What the administrator typed; the saved key is never shown back. */
  api_key: string;
  remove_key: boolean;
  is_default: boolean;
}

/** The body of a model save: an empty key field keeps the stored key (no `api_key` at all), the removal
 *  box sends "" (which removes it), anything typed replaces it. */
export function modelBody(form: ModelForm): Record<string, unknown> {
  const body: Record<string, unknown> = {
    name: form.name.trim(),
    display_name: form.display_name.trim(),
    protocol: form.protocol,
    base_url: form.base_url.trim(),
    is_default: form.is_default,
  };
  if (form.remove_key) body.api_key = '';
  else if (form.api_key.trim()) body.api_key = form.api_key.trim();
  return body;
}

/** A purge is confirmed only by typing the member's user name exactly (blanks around it aside). */
export function purgeConfirmed(typed: string, username: string): boolean {
  return typed.trim() !== '' && typed.trim() === username;
}

/** A plugin's configuration as typed: an object, or null when it is not one. Empty means none. */
export function parseConfig(text: string): Record<string, unknown> | null {
  if (!text.trim()) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export interface UsageGroup extends UsageTotals {
  key: string;
  label: string;
  last_used_at: string | null;
}

/** The usage rows (one per model and member) added up by model or by member, the busiest first. */
export function usageBy(rows: UsageRow[], by: 'model' | 'member'): UsageGroup[] {
  const groups = new Map<string, UsageGroup>();
  for (const row of rows) {
    const key = by === 'model' ? row.model : row.user_id;
    const label = by === 'model' ? row.model : row.display_name || row.username || row.user_id;
    const group = groups.get(key) ?? {
      key,
      label,
      requests: 0,
      failed_requests: 0,
      prompt_tokens: 0,
      completion_tokens: 0,
      total_tokens: 0,
      last_used_at: null,
    };
    group.requests += row.requests || 0;
    group.failed_requests += row.failed_requests || 0;
    group.prompt_tokens += row.prompt_tokens || 0;
    group.completion_tokens += row.completion_tokens || 0;
    group.total_tokens += row.total_tokens || 0;
    if (row.last_used_at && (!group.last_used_at || row.last_used_at > group.last_used_at))
      group.last_used_at = row.last_used_at;
    groups.set(key, group);
  }
  return [...groups.values()].sort((a, b) => b.total_tokens - a.total_tokens || b.requests - a.requests);
}
