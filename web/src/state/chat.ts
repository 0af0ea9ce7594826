// Conversations and their runs. A run belongs to its conversation, so the user can switch away while the
// agent works and come back to the live transcript.

import { computed, signal } from '@preact/signals';
import { ApiError } from '../api/client';
import { chat as chatApi, sessions as sessionsApi } from '../api/endpoints';
import type { ApprovalDecision, Attachment, ChatEvent, SessionSummary } from '../api/types';
import {
  applyEvent,
  closeOpenApprovals,
  fromActivity,
  fromMessages,
  withResults,
  type AttachmentPreview,
  type Item,
} from './transcript';
import { forgetChanges } from './changes';
import { loadGrants } from './grants';
import { inTeamMode } from './enterprise';

export const TEXT = {
  interrupted: '连接已中断，本轮对话的结果以重新打开后看到的为准',
  approvalFailed: '提交审批失败：',
  stopping: '正在停止…',
};

export interface Run {
  status: string;
  stopping: boolean;
  controller: AbortController;
}

export const sessionList = signal<SessionSummary[]>([]);
export const sessionsLoaded = signal(false);
export const sessionsError = signal('');
export const currentId = signal<string | null>(null);
export const transcripts = signal<Record<string, Item[]>>({});
export const loadingSession = signal(false);
export const sessionError = signal('');
export const runs = signal<Record<string, Run>>({});

export const currentItems = computed(() => (currentId.value ? (transcripts.value[currentId.value] ?? []) : []));
export const currentRun = computed(() => (currentId.value ? runs.value[currentId.value] : undefined));

function setItems(id: string, update: (items: Item[]) => Item[]): void {
  transcripts.value = { ...transcripts.value, [id]: update(transcripts.value[id] ?? []) };
}

function setRun(id: string, run: Run | undefined): void {
  const next = { ...runs.value };
  if (run) next[id] = run;
  else delete next[id];
  runs.value = next;
}

export function resetChats(): void {
  for (const run of Object.values(runs.value)) run.controller.abort();
  sessionList.value = [];
  sessionsLoaded.value = false;
  currentId.value = null;
  transcripts.value = {};
  runs.value = {};
  forgetChanges();
}

function byRecent(a: SessionSummary, b: SessionSummary): number {
  return (b.updated_at ?? '').localeCompare(a.updated_at ?? '');
}

export async function loadSessions(): Promise<void> {
  try {
    sessionList.value = await sessionsApi.list();
    sessionsError.value = '';
  } catch (error) {
    if (!(error instanceof ApiError && error.signedOut)) sessionsError.value = (error as Error).message;
  } finally {
    sessionsLoaded.value = true;
  }
}

export async function openSession(id: string): Promise<void> {
  currentId.value = id;
  sessionError.value = '';
  if (runs.value[id]) return; // the live transcript is newer than what is stored
  loadingSession.value = true;
  try {
    // The tool cards come back from the stored record; the plain messages are the fallback.
    const items = await sessionsApi
      .activity(id)
      .then(fromActivity)
      .catch(async () => fromMessages((await sessionsApi.get(id)).messages ?? []));
    if (!runs.value[id]) setItems(id, () => items);
  } catch (error) {
    sessionError.value = (error as Error).message;
  } finally {
    loadingSession.value = false;
  }
}

let creating: Promise<SessionSummary> | null = null;

// The view leaves the old conversation at once: a message typed while the service is still answering
// must not land in the conversation that was open before. A second request meanwhile shares the first.
export function newSession(): Promise<SessionSummary> {
  if (creating) return creating;
  currentId.value = null;
  sessionError.value = '';
  creating = (async () => {
    try {
      const created = await sessionsApi.create();
      sessionList.value = [created, ...sessionList.value.filter((s) => s.id !== created.id)];
      transcripts.value = { ...transcripts.value, [created.id]: [] };
      // Unless the user opened another conversation meanwhile.
      if (currentId.value === null) currentId.value = created.id;
      return created;
    } finally {
      creating = null;
    }
  })();
  return creating;
}

export async function deleteSession(id: string): Promise<void> {
  await sessionsApi.remove(id);
  sessionList.value = sessionList.value.filter((s) => s.id !== id);
  const next = { ...transcripts.value };
  delete next[id];
  transcripts.value = next;
  if (currentId.value === id) currentId.value = null;
}

function upsertSummary(summary: SessionSummary): void {
  const others = sessionList.value.filter((s) => s.id !== summary.id);
  sessionList.value = [summary, ...others].sort(byRecent);
}

export async function sendMessage(sessionId: string, text: string, attachments: AttachmentPreview[]): Promise<void> {
  const controller = new AbortController();
  setRun(sessionId, { status: '', stopping: false, controller });
  setItems(sessionId, (items) => [...items, { type: 'message', role: 'user', content: text, attachments }]);
  const payload: Attachment[] = attachments.map((a) => ({ mime: a.mime, data_url: a.data_url }));
  let finished = false;
  const onEvent = (event: ChatEvent) => {
    if (event.event === 'status') {
      const run = runs.value[sessionId];
      if (run) setRun(sessionId, { ...run, status: event.data.message });
    } else if (event.event === 'done') {
      finished = true;
    } else if (event.event === 'answer' && event.data.session) {
      upsertSummary(event.data.session);
    }
    setItems(sessionId, (items) => applyEvent(items, event));
  };
  try {
    await chatApi.send(sessionId, text, payload, onEvent, controller.signal, inTeamMode(sessionId));
    if (!finished && !controller.signal.aborted)
      setItems(sessionId, (items) => [...items, { type: 'error', text: TEXT.interrupted }]);
  } catch (error) {
    if (!controller.signal.aborted)
      setItems(sessionId, (items) => [...items, { type: 'error', text: (error as Error).message }]);
  } finally {
    setItems(sessionId, closeOpenApprovals);
    setRun(sessionId, undefined);
    // The results of the run's tools are in the saved record, not in the stream.
    void sessionsApi
      .activity(sessionId)
      .then((activity) => !runs.value[sessionId] && setItems(sessionId, (items) => withResults(items, activity)))
      .catch(() => {});
    // The title and order may have changed even when the turn failed.
    void loadSessions();
    // An "allowed for an hour" answer is recorded once the run takes it, after the answer's reply.
    void loadGrants();
  }
}

export async function stopRun(sessionId: string): Promise<void> {
  const run = runs.value[sessionId];
  if (!run || run.stopping) return;
  setRun(sessionId, { ...run, stopping: true, status: TEXT.stopping });
  try {
    await chatApi.cancel(sessionId);
  } catch (error) {
    setItems(sessionId, (items) => [...items, { type: 'error', text: (error as Error).message }]);
    const current = runs.value[sessionId];
    if (current) setRun(sessionId, { ...current, stopping: false });
  }
}

export async function answerApproval(sessionId: string, approvalId: string, decision: ApprovalDecision): Promise<void> {
  const update = (state: Extract<Item, { type: 'approval' }>['state'], error?: string) =>
    setItems(sessionId, (items) =>
      items.map((item) => (item.type === 'approval' && item.id === approvalId ? { ...item, state, error } : item)),
    );
  update('sending');
  try {
    const answer = await chatApi.approve(approvalId, decision);
    if (!answer.ok) return update('closed');
    update(decision);
    if (decision === 'hour') void loadGrants();
  } catch (error) {
    update('pending', TEXT.approvalFailed + (error as Error).message);
  }
}
