// Typed calls of the file panel, skills, memories and scheduled-task routes. Only the lazily loaded panel
// views import this, so it stays out of the first chunk.

import { api } from './client';

export interface FileEntry {
  name: string;
  path: string;
  type: 'directory' | 'file';
  size: number | null;
}

export interface FileText {
  path: string;
  content: string;
  total_lines: number;
  truncated: boolean;
}

interface PreviewCommon {
  path: string;
  name: string;
  suffix: string;
  size: number;
}

export type Preview = PreviewCommon &
  (
    | { kind: 'code' | 'web'; content: string }
    | { kind: 'word'; paragraphs: string[]; tables: string[][][] }
    | { kind: 'excel'; sheets: { name: string; rows: string[][] }[] }
    | { kind: 'powerpoint'; slides: { number: number; texts: string[] }[] }
    | { kind: 'unsupported'; message: string }
  );

export interface FileVersion {
  id: string;
  path: string;
  created_at: string;
  size: number;
}

export interface WriteResult {
  ok: boolean;
  path: string;
  bytes: number;
  action: string;
}

export interface SkillPermission {
  id: string;
  name: string;
  description: string;
  risk: string;
  required?: boolean;
}

export interface CatalogSkill {
  id: string;
  name: string;
  category: string;
  icon: string;
  description: string;
  version: string;
  author: string;
  permissions: SkillPermission[];
  installed: boolean;
}

export interface InstalledSkill extends Omit<CatalogSkill, 'installed'> {
  enabled: boolean;
  installed_at: string;
  learned_count: number;
  granted_permissions: string[];
  permissions_review_required?: boolean;
  learning?: { content: string; created_at: string }[];
}

export interface Memory {
  id: string;
  title: string;
  content: string;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export type Repeat = 'none' | 'hourly' | 'daily' | 'weekly';

export interface ScheduleDraft {
  name: string;
  prompt: string;
  next_run_at: string;
  repeat: Repeat;
  granted_permissions: string[];
  enabled?: boolean;
}

export interface Schedule extends ScheduleDraft {
  id: string;
  enabled: boolean;
  last_status: string;
  last_error: string;
  last_run_at: string | null;
  last_session_id?: string;
}

const q = (path: string) => `?path=${encodeURIComponent(path)}`;

export const files = {
  list: (path: string) => api<{ path: string; entries: FileEntry[] }>(`/api/files${q(path)}`),
  read: (path: string) => api<FileText>(`/api/file${q(path)}`),
  preview: (path: string) => api<Preview>(`/api/preview${q(path)}`),
  versions: async (path: string) =>
    (await api<{ path: string; items: FileVersion[] }>(`/api/file/versions${q(path)}`)).items ?? [],
  // Called only from the save button: the click is the user's approval.
  save: (path: string, content: string) => api<WriteResult>('/api/file', { body: { path, content, approved: true } }),
  copy: (path: string) => api<{ path: string; name: string }>('/api/file/copy', { body: { path } }),
  version: (path: string, id: string) =>
    api<{ content: string }>(`/api/file/version${q(path)}&id=${encodeURIComponent(id)}`),
  // Called only after the user confirmed the restore in a dialog.
  restore: (path: string, version_id: string) =>
    api<{ ok: boolean }>('/api/file/restore', { body: { path, version_id, approved: true } }),
  open: (path: string) => api<{ ok: boolean }>('/api/file/open', { body: { path } }),
};

export const skills = {
  list: async () => {
    const answer = await api<{ catalog?: CatalogSkill[]; installed?: InstalledSkill[] }>('/api/skills');
    return { catalog: answer.catalog ?? [], installed: answer.installed ?? [] };
  },
  install: (id: string, granted_permissions: string[]) =>
    api<InstalledSkill>('/api/skills/install', { body: { id, granted_permissions } }),
  toggle: (id: string, enabled: boolean) => api<InstalledSkill>('/api/skills/toggle', { body: { id, enabled } }),
  permissions: (id: string, granted_permissions: string[]) =>
    api<InstalledSkill>('/api/skills/permissions', { body: { id, granted_permissions } }),
  learn: (id: string, note: string) => api<InstalledSkill>('/api/skills/learn', { body: { id, note } }),
  uninstall: (id: string) => api<{ ok: boolean }>('/api/skills/uninstall', { body: { id } }),
};

export const memories = {
  list: async () => (await api<{ items?: Memory[] }>('/api/memories')).items ?? [],
  add: (title: string, content: string) => api<Memory>('/api/memories', { body: { title, content } }),
  // The same route with an id replaces that memory: an edit, or switching it on or off.
  update: (memory: Pick<Memory, 'id' | 'title' | 'content' | 'enabled'>) =>
    api<Memory>('/api/memories', { body: memory }),
  remove: (id: string) => api<{ ok: boolean }>(`/api/memories/${encodeURIComponent(id)}`, { method: 'DELETE' }),
};

export const schedules = {
  list: async () => {
    const answer = await api<{ available?: boolean; items?: Schedule[] }>('/api/schedules');
    return { available: answer.available === true, items: answer.items ?? [] };
  },
  create: (draft: ScheduleDraft) => api<Schedule>('/api/schedules', { body: draft }),
  remove: (id: string) => api<{ ok: boolean }>(`/api/schedules/${encodeURIComponent(id)}`, { method: 'DELETE' }),
};
