// What the model center's form holds when a provider card is chosen, kept apart from the view for tests.

import type { Provider, PublicSettings } from '../../api/types';

export interface ModelDraft {
  base_url: string;
  model: string;
}

const LOCAL = /localhost|127\.0\.0\.1|\[::1\]/i;

export function isLocalAddress(address: string): boolean {
  return LOCAL.test(address);
}

/** A provider that runs on this computer: the release build refuses to save it. */
export function isLocalProvider(row: Provider): boolean {
  return isLocalAddress(row.base_url);
}

/** The form for a chosen card: what the user typed for it earlier in this visit, else the saved set-up when
 *  it is the provider in use (its catalog row may have no address or model at all: the custom one), else the
 *  catalog's defaults. */
export function draftFor(row: Provider, saved: PublicSettings, drafts: Record<string, ModelDraft>): ModelDraft {
  const typed = drafts[row.id];
  if (typed) return typed;
  if (row.id === saved.provider_id) return { base_url: saved.base_url, model: saved.model };
  return { base_url: row.base_url, model: row.model };
}

/** The next highlighted row of a list moved by arrow keys: wraps at both ends; -1 when the list is empty. */
export function moveIndex(current: number, step: number, count: number): number {
  if (count <= 0) return -1;
  if (current < 0) return step > 0 ? 0 : count - 1;
  return (((current + step) % count) + count) % count;
}
