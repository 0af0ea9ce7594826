// What a conversation view shows: stored messages plus the live items of a running turn. Folding a stream
// event into the list is a pure function so it can be tested apart from the page.

import type { ActivityItem, ApprovalDecision, ApprovalPreview, ChatEvent, VisibleMessage } from '../api/types';

export interface AttachmentPreview {
  name: string;
  mime: string;
  size: number;
  data_url: string;
}

export type Item =
  | { type: 'message'; role: VisibleMessage['role']; content: string; attachments?: AttachmentPreview[] }
  | {
      type: 'tool';
      name: string;
      arguments: Record<string, unknown>;
      phase: 'started' | 'finished';
      ok?: boolean;
      error?: string | null;
      /** The stored result, known once the run has saved the conversation. */
      result?: unknown;
    }
  | {
      type: 'approval';
      id: string;
      kind: string;
      detail: string;
      high_risk: boolean;
      preview?: ApprovalPreview;
      state: 'pending' | 'sending' | ApprovalDecision | 'closed';
      error?: string;
    }
  | { type: 'error'; text: string };

export function fromMessages(messages: VisibleMessage[]): Item[] {
  return messages.map((m) => ({ type: 'message', role: m.role, content: m.content }));
}

/** Folds one event into the items; status and done change the run state, not the items. */
export function applyEvent(items: Item[], event: ChatEvent): Item[] {
  switch (event.event) {
    case 'tool': {
      const { phase, name } = event.data;
      const args = event.data.arguments ?? {};
      if (phase === 'started') return [...items, { type: 'tool', name, arguments: args, phase: 'started' }];
      // Tools of one turn run one after another, so the latest running card of that name is the one.
      const next = [...items];
      let index = -1;
      for (let i = next.length - 1; i >= 0; i--) {
        const item = next[i];
        if (item.type === 'tool' && item.phase === 'started' && item.name === name) {
          index = i;
          break;
        }
      }
      const finished = {
        type: 'tool' as const,
        name,
        arguments: args,
        phase: 'finished' as const,
        ok: event.data.ok === true,
        error: event.data.error ?? null,
      };
      if (index < 0) return [...next, finished];
      next[index] = finished;
      // An approval still open when its tool ends was refused by the server (time-out or stop).
      return next.map((item, i) =>
        i > index && item.type === 'approval' && (item.state === 'pending' || item.state === 'sending')
          ? { ...item, state: 'closed' }
          : item,
      );
    }
    case 'approval':
      return [
        ...items,
        { type: 'approval', ...event.data, high_risk: event.data.high_risk === true, state: 'pending' },
      ];
    case 'answer':
      return [...items, { type: 'message', role: 'assistant', content: event.data.content ?? '' }];
    case 'error':
      return [...items, { type: 'error', text: event.data.error || '' }];
    default:
      return items;
  }
}

export function closeOpenApprovals(items: Item[]): Item[] {
  return items.map((item) =>
    item.type === 'approval' && (item.state === 'pending' || item.state === 'sending')
      ? { ...item, state: 'closed' }
      : item,
  );
}

/** The message a failure at `index` belongs to, for sending it again: the last user message before it, and
 *  only while the failure is in the latest turn (a later user message means the user went on). */
export function turnToRetry(items: Item[], index: number): Extract<Item, { type: 'message' }> | null {
  for (let i = index + 1; i < items.length; i++) {
    const later = items[i];
    if (later.type === 'message' && later.role === 'user') return null;
  }
  for (let i = index - 1; i >= 0; i--) {
    const item = items[i];
    if (item.type === 'message' && item.role === 'user') return item;
  }
  return null;
}

/** A stored conversation as cards: its messages and, between them, its tool calls with their results. */
export function fromActivity(activity: ActivityItem[]): Item[] {
  return activity.map((a): Item => {
    if (a.type === 'tool') {
      const result = a.result as { error?: unknown } | null;
      const error = !a.ok && result && typeof result.error === 'string' ? result.error : null;
      return { type: 'tool', name: a.name, arguments: a.arguments ?? {}, phase: 'finished', ok: a.ok, error, result };
    }
    return { type: 'message', role: a.role, content: a.content };
  });
}

/** The live cards of a finished run given the results the run stored: the latest tool cards and the latest
 *  stored calls are matched from the end, name by name, as both list the calls in the order they ran. */
export function withResults(items: Item[], activity: ActivityItem[]): Item[] {
  const stored = activity.filter((a) => a.type === 'tool');
  const next = [...items];
  let s = stored.length - 1;
  for (let i = next.length - 1; i >= 0 && s >= 0; i--) {
    const item = next[i];
    if (item.type !== 'tool') continue;
    const match = stored[s];
    if (match.type !== 'tool' || match.name !== item.name) break;
    if (item.result === undefined && item.phase === 'finished') next[i] = { ...item, result: match.result };
    s -= 1;
  }
  return next;
}

/** Whether the tool card at `index` waits for the user: an approval after it is still open. */
export function awaitsApproval(items: Item[], index: number): boolean {
  const item = items[index];
  if (item?.type !== 'tool' || item.phase !== 'started') return false;
  return items
    .slice(index + 1)
    .some((later) => later.type === 'approval' && (later.state === 'pending' || later.state === 'sending'));
}
