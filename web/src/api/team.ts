// The organisation's routes: the team workspace the program relays to the account service, and the
// enterprise spaces and uploads. The answers are the service's own records.

import { api } from './client';

export type Role = 'owner' | 'admin' | 'member';
export type TaskStatus = 'todo' | 'doing' | 'done';
export type BrainStatus = 'pending' | 'accepted' | 'rejected';
export type Protocol = 'openai' | 'azure' | 'anthropic';
export type ItemKind = 'agents' | 'plugins';

export interface List<T> {
  count: number;
  items: T[];
}

export interface Person {
  user_id: string;
  username: string;
  display_name: string;
}

export interface Member extends Person {
  role: Role;
  status: 'active' | 'recycled';
  joined_at: string;
  recycled_at: string | null;
}

export interface Space {
  id: string;
  name: string;
  description: string;
  is_default: boolean;
  upload_count: number;
  created_at: string;
}

export interface Upload {
  id: string;
  space_id: string;
  space_name: string;
  kind: 'chat' | 'file';
  title: string;
  source_id: string;
  consent_enterprise_admin_access: boolean;
  uploader: Person;
  created_at: string;
  updated_at: string;
  content?: unknown;
}

export interface Task {
  id: string;
  project_id: string;
  title: string;
  description: string;
  status: TaskStatus;
  assignee_id: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface Project {
  id: string;
  name: string;
  description: string;
  created_by: string;
  created_at: string;
  updated_at: string;
  tasks: Task[];
}

export interface BrainEntry {
  id: string;
  title: string;
  content: string;
  status: BrainStatus;
  proposed_by: string;
  reviewed_by: string | null;
  created_at: string;
  reviewed_at: string | null;
}

export interface TeamItem {
  id: string;
  kind: 'agent' | 'plugin';
  name: string;
  description: string;
  settings: { instructions?: string; model?: string; config?: Record<string, unknown> };
  enabled: boolean;
  created_by: string;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export interface TeamModel {
  id: string;
  name: string;
  display_name: string;
  protocol: Protocol;
  base_url?: string;
  has_key: boolean;
  is_default: boolean;
  created_at: string;
  updated_at: string;
}

export interface UsageRow extends Person {
  model: string;
  requests: number;
  failed_requests: number;
  prompt_tokens: number;
  completion_tokens: number;
  total_tokens: number;
  last_used_at: string | null;
}

export interface UsageTotals {
  requests: number;
  failed_requests: number;
  prompt_tokens: number;
  completion_tokens: number;
  total_tokens: number;
}

export interface Usage extends List<UsageRow> {
  scope: 'organization' | 'self';
  totals: UsageTotals;
}

export interface Bootstrap {
  user: { id: string; username: string; display_name: string };
  organization: { id: string; name: string; created_at: string };
  role: Role;
  is_admin: boolean;
  counts: Record<
    | 'members'
    | 'projects'
    | 'tasks'
    | 'open_tasks'
    | 'brain_entries'
    | 'pending_brain'
    | 'agents'
    | 'plugins'
    | 'models',
    number
  >;
}

export interface MemberData {
  member: Member;
  uploads: unknown;
  tasks: unknown;
  brain: unknown;
  usage: unknown;
}

/** The rows of a list answer, also where a member's data gives a bare array. */
export function rowsOf<T>(value: unknown): T[] {
  if (Array.isArray(value)) return value as T[];
  if (value && typeof value === 'object' && Array.isArray((value as { items?: unknown }).items))
    return (value as { items: T[] }).items;
  return [];
}

const id = (value: string) => encodeURIComponent(value);
const list = async <T>(path: string) => rowsOf<T>(await api<List<T>>(path));

export const team = {
  bootstrap: () => api<Bootstrap>('/api/team/bootstrap'),
  members: () => list<Member>('/api/team/members'),
  addMember: (body: { username: string; password: string; display_name: string; role: Role }) =>
    api<{ member: Member }>('/api/team/members', { body }),
  setRole: (userId: string, role: Role) =>
    api<{ member: Member }>(`/api/team/members/${id(userId)}`, { method: 'PATCH', body: { role } }),
  recycle: (userId: string) => api<{ member: Member }>(`/api/team/members/${id(userId)}`, { method: 'DELETE' }),
  restore: (userId: string) => api<{ member: Member }>(`/api/team/members/${id(userId)}/restore`, { body: {} }),
  purge: (userId: string) =>
    api<{ purged_user_id: string }>(`/api/team/members/${id(userId)}/purge`, { method: 'DELETE' }),
  memberData: (userId: string) => api<MemberData>(`/api/team/admin/member-data/${id(userId)}`),

  projects: () => list<Project>('/api/team/projects'),
  addProject: (body: { name: string; description: string }) =>
    api<{ project: Project }>('/api/team/projects', { body }),
  addTask: (body: { project_id: string; title: string; description: string; assignee_id: string | null }) =>
    api<{ task: Task }>('/api/team/tasks', { body }),
  updateTask: (taskId: string, body: Partial<Pick<Task, 'title' | 'description' | 'status' | 'assignee_id'>>) =>
    api<{ task: Task }>(`/api/team/tasks/${id(taskId)}`, { method: 'PATCH', body }),

  brain: () => list<BrainEntry>('/api/team/brain'),
  propose: (body: { title: string; content: string }) => api<{ entry: BrainEntry }>('/api/team/brain', { body }),
  review: (entryId: string, status: BrainStatus) =>
    api<{ entry: BrainEntry }>(`/api/team/brain/${id(entryId)}`, { method: 'PATCH', body: { status } }),

  items: async (kind: ItemKind) => {
    const answer = await api<List<TeamItem> & { deleted?: List<TeamItem> | TeamItem[] }>(`/api/team/${kind}`);
    return { items: rowsOf<TeamItem>(answer), deleted: rowsOf<TeamItem>(answer.deleted) };
  },
  createItem: (kind: ItemKind, body: Record<string, unknown>) =>
    api<Record<string, TeamItem>>(`/api/team/${kind}`, { body }),
  updateItem: (kind: ItemKind, itemId: string, body: Record<string, unknown>) =>
    api<Record<string, TeamItem>>(`/api/team/${kind}/${id(itemId)}`, { method: 'PATCH', body }),
  deleteItem: (kind: ItemKind, itemId: string) =>
    api<Record<string, TeamItem>>(`/api/team/${kind}/${id(itemId)}`, { method: 'DELETE' }),
  restoreItem: (kind: ItemKind, itemId: string) =>
    api<Record<string, TeamItem>>(`/api/team/${kind}/${id(itemId)}/restore`, { body: {} }),

  models: () => list<TeamModel>('/api/team/models'),
  saveModel: (body: Record<string, unknown>) => api<{ model: TeamModel }>('/api/team/models', { body }),
  usage: () => api<Usage>('/api/team/models/usage'),
};

export const enterpriseSpace = {
  spaces: () => list<Space>('/api/enterprise/spaces'),
  uploads: () => list<Upload>('/api/enterprise/uploads'),
  uploadChat: (session_id: string, space_id: string, consent: boolean) =>
    api<{ upload?: Upload; message?: string }>('/api/enterprise/upload-chat', {
      body: { session_id, space_id, consent },
    }),
  uploadFile: (path: string, space_id: string, consent: boolean) =>
    api<{ upload?: Upload; message?: string }>('/api/enterprise/upload-file', { body: { path, space_id, consent } }),
};
