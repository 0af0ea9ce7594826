// A unified diff as rows to show: each line with its number in the old and the new file, and its kind.

export interface DiffRow {
  kind: 'header' | 'hunk' | 'context' | 'added' | 'removed' | 'note';
  text: string;
  oldNumber?: number;
  newNumber?: number;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function diffRows(text: string): DiffRow[] {
  const lines = text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const rows: DiffRow[] = [];
  let oldNumber = 0;
  let newNumber = 0;
  let inHunk = false;
  for (const line of lines) {
    const hunk = HUNK.exec(line);
    if (hunk) {
      // A side with no lines in the hunk names the line before it.
      oldNumber = Math.max(Number(hunk[1]), 1);
      newNumber = Math.max(Number(hunk[2]), 1);
      inHunk = true;
      rows.push({ kind: 'hunk', text: line });
    } else if (!inHunk && (line.startsWith('--- ') || line.startsWith('+++ '))) {
      rows.push({ kind: 'header', text: line });
    } else if (inHunk && line.startsWith('+')) {
      rows.push({ kind: 'added', text: line.slice(1), newNumber: newNumber++ });
    } else if (inHunk && line.startsWith('-')) {
      rows.push({ kind: 'removed', text: line.slice(1), oldNumber: oldNumber++ });
    } else if (inHunk && line.startsWith(' ')) {
      rows.push({ kind: 'context', text: line.slice(1), oldNumber: oldNumber++, newNumber: newNumber++ });
    } else {
      rows.push({ kind: 'note', text: line });
    }
  }
  return rows;
}
