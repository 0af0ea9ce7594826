// What a conversation view shows: stored messages plus the live items of a running turn. Folding a stream
// event into the list is a pure function so it can be tested apart from the page.

import type { ApprovalDecision, ApprovalPreview, ChatEvent, VisibleMessage } from '../api/types';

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
