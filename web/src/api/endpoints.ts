// Typed calls of the local API routes the page uses.

import { api } from './client';
import { postEventStream } from './stream';
import type {
  AccountStatus,
  ActivityItem,
  ApprovalDecision,
  Attachment,
  ChatEvent,
  ModelEntry,
  Provider,
  PublicSettings,
  SessionDetail,
  SessionSummary,
  SettingsChange,
} from './types';

export interface Registration {
  username: string;
  password: string;
  display_name: string;
  accepted_user_agreement: boolean;
  accepted_privacy_policy: boolean;
  accepted_enterprise_data_notice: boolean;
}

export const account = {
  status: () => api<AccountStatus>('/api/account'),
  setServer: (server_url: string) => api<AccountStatus>('/api/account/server', { body: { server_url } }),
  login: (username: string, password: string) =>
    api<AccountStatus>('/api/account/login', { body: { username, password } }),
  register: (registration: Registration) => api<AccountStatus>('/api/account/register', { body: registration }),
  logout: () => api<AccountStatus>('/api/account/logout', { body: {} }),
};

export const sessions = {
  list: async () => (await api<{ sessions: SessionSummary[] }>('/api/sessions')).sessions ?? [],
  get: (id: string) => api<SessionDetail>(`/api/sessions/${encodeURIComponent(id)}`),
  activity: async (id: string) =>
    (await api<{ items?: ActivityItem[] }>(`/api/sessions/${encodeURIComponent(id)}/activity`)).items ?? [],
  create: () => api<SessionSummary>('/api/sessions', { body: {} }),
  remove: (id: string) => api<{ ok: boolean }>(`/api/sessions/${encodeURIComponent(id)}`, { method: 'DELETE' }),
};

export const chat = {
  send: (
    session_id: string,
    message: string,
    attachments: Attachment[],
    onEvent: (event: ChatEvent) => void,
    signal?: AbortSignal,
    team = false,
  ) => postEventStream(team ? '/api/team/chat' : '/api/chat', { session_id, message, attachments }, onEvent, signal),
  cancel: (session_id: string) => api<{ ok: boolean }>('/api/chat/cancel', { body: { session_id } }),
  approve: (id: string, decision: ApprovalDecision) =>
    api<{ ok: boolean }>('/api/approval', { body: { id, decision, allowed: decision !== 'deny' } }),
};

export const settings = {
  get: () => api<PublicSettings>('/api/settings'),
  save: (change: SettingsChange) => api<PublicSettings>('/api/settings', { body: change }),
  testModel: () => api<{ ok: boolean; message: string }>('/api/test-model', { body: {} }),
  selectWorkspace: (current: string) => api<{ workspace: string }>('/api/workspace/select', { body: { current } }),
  catalog: async () => (await api<{ providers: Provider[] }>('/api/models/catalog')).providers ?? [],
  discover: async () => (await api<{ models: ModelEntry[] }>('/api/models/discover', { body: {} })).models ?? [],
};

export const status = () => api<{ name: string; version: string; settings: PublicSettings }>('/api/status');
