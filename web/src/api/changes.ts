// The files each run of a conversation changed, their diffs against the versions kept before the run,
// and the undo of a run.

import { api } from './client';
import type { ApprovalPreview } from './types';

export interface RunChange {
  path: string;
  change: 'created' | 'modified';
  version_id: string | null;
  changed_since: boolean;
}

export interface RunRecord {
  run_id: string;
  started_at: string;
  /** How many user messages came before the run's own. */
  turn?: number;
  changes: RunChange[];
}

export interface UndoResult {
  restored: string[];
  removed: string[];
  skipped: { path: string; reason: string }[];
}

const base = (session: string, run: string) =>
  `/api/sessions/${encodeURIComponent(session)}/runs/${encodeURIComponent(run)}`;

export const changes = {
  list: async (session: string) =>
    (await api<{ runs?: RunRecord[] }>(`/api/sessions/${encodeURIComponent(session)}/changes`)).runs ?? [],
  diff: async (session: string, run: string, path: string) =>
    (
      await api<{ path: string; preview: ApprovalPreview }>(
        `${base(session, run)}/diff?path=${encodeURIComponent(path)}`,
      )
    ).preview,
  // Called only after the user confirmed the undo in a dialog.
  undo: (session: string, run: string, force = false) =>
    api<UndoResult>(`${base(session, run)}/undo`, { body: { approved: true, force } }),
};
