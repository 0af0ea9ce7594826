// The files each run of a conversation changed, shown under the run's answer with an undo.

import { signal } from '@preact/signals';
import { changes as changesApi, type RunRecord } from '../api/changes';
import type { Item } from './transcript';

export const runChanges = signal<Record<string, RunRecord[]>>({});

export async function loadChanges(sessionId: string): Promise<void> {
  try {
    const list = await changesApi.list(sessionId);
    runChanges.value = { ...runChanges.value, [sessionId]: list };
  } catch {
    // The list stays as it was; the next load (another answer, reopening the conversation) tries again.
  }
}

export function forgetChanges(): void {
  runChanges.value = {};
}

/** Where each run's changes go: under the last answer of its turn (the user message it followed and what
 *  came after, up to the next user message), or the turn's last item when the run gave no answer. The map
 *  is keyed by item index; runs of turns the transcript does not hold are left out. */
export function placeRuns(items: Item[], runs: RunRecord[]): Map<number, RunRecord[]> {
  const lastAnswer: number[] = [];
  const lastItem: number[] = [];
  let turn = -1;
  items.forEach((item, index) => {
    if (item.type === 'message' && item.role === 'user') turn += 1;
    if (turn < 0) return;
    lastItem[turn] = index;
    if (item.type === 'message' && item.role === 'assistant') lastAnswer[turn] = index;
  });
  const placed = new Map<number, RunRecord[]>();
  for (const run of runs) {
    if (run.turn === undefined || run.changes.length === 0) continue;
    const at = lastAnswer[run.turn] ?? lastItem[run.turn];
    if (at === undefined) continue;
    placed.set(at, [...(placed.get(at) ?? []), run]);
  }
  return placed;
}
