// The line under a running turn. The stream sends one status at its start; after that what the run is
// doing is read from its live items, so a run that waits for the user does not claim to be thinking.

import { TOOL_LABELS } from '../../components/tools';
import type { Run } from '../../state/chat';
import type { Item } from '../../state/transcript';
import { TEXT } from './text';

export function runStatus(items: Item[], run: Pick<Run, 'status' | 'stopping'>): string {
  if (run.stopping) return run.status || TEXT.thinking;
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.type === 'approval' && (item.state === 'pending' || item.state === 'sending')) return TEXT.waitingApproval;
    if (item.type === 'tool' && item.phase === 'started') return TEXT.runningTool(TOOL_LABELS[item.name] ?? item.name);
    if (item.type === 'message' && item.role === 'user') break; // earlier items belong to finished turns
  }
  return run.status || TEXT.thinking;
}
