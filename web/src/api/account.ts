// Typed calls of the account centre's and the updater's routes. Only the lazily loaded account screen
// imports this, so it stays out of the first chunk.

import { api } from './client';
import type { AccountStatus } from './types';

export interface Device {
  session_id: string;
  device_name: string;
  client_address: string;
  created_at: string;
  last_seen_at: string;
  current?: boolean;
}

export interface DeviceList {
  items?: Device[];
  count?: number;
  current_session_id: string;
}

export interface RevokeAnswer extends Omit<DeviceList, 'current_session_id'> {
  ok: boolean;
  revoked: number;
  current_revoked?: boolean;
  current_session_id?: string;
}

export interface Release {
  version: string;
  notes?: string;
  mandatory?: boolean;
  published_at?: string;
  download_url?: string;
  [member: string]: unknown;
}

export interface UpdateCheck {
  available: boolean;
  current_version: string;
  release?: Release;
  message: string;
}

export interface UpdateInstall extends UpdateCheck {
  launched?: boolean;
  installer?: string;
  log?: string;
  bytes?: number;
  requires_exit?: boolean;
}

export interface CustomSkillDraft {
  name: string;
  description: string;
  instructions: string;
}

export const accountCentre = {
  devices: () => api<DeviceList>('/api/account/devices'),
  revoke: (session_id: string) => api<RevokeAnswer>('/api/account/devices/revoke', { body: { session_id } }),
  revokeOthers: () => api<RevokeAnswer>('/api/account/devices/revoke-others', { body: {} }),
  acceptLegal: () => api<AccountStatus>('/api/account/legal/accept', { body: {} }),
  exportData: () => api<Record<string, unknown>>('/api/account/export'),
  diagnosticsPreview: () => api<Record<string, unknown>>('/api/account/diagnostics/preview'),
  uploadDiagnostics: () => api<Record<string, unknown>>('/api/account/diagnostics', { body: {} }),
  setServer: (server_url: string) => api<AccountStatus>('/api/account/server', { body: { server_url } }),
};

export const updates = {
  check: () => api<UpdateCheck>('/api/update/check'),
  install: () => api<UpdateInstall>('/api/update/install', { body: {} }),
};

export const customSkills = {
  create: (draft: CustomSkillDraft) => api<Record<string, unknown>>('/api/skills/custom', { body: draft }),
};
