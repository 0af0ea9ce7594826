// A line diff for looking at a version before it is restored: the longest common subsequence of lines,
// then the changes with a little context around them.

export type DiffLine = { kind: 'same' | 'add' | 'del'; text: string } | { kind: 'gap'; count: number };

/** Above this many line pairs the table would be too big for the page to build at once. */
export const DIFF_CELLS = 4_000_000;

function lines(text: string): string[] {
  if (text === '') return [];
  const all = text.split(/\r?\n/);
  if (all[all.length - 1] === '') all.pop();
  return all;
}

/** The lines of `before` and `after` as kept, removed and added ones, runs of unchanged lines beyond
 *  `context` lines from a change folded into a gap; null when the texts are too long to compare. */
export function lineDiff(before: string, after: string, context = 2): DiffLine[] | null {
  const a = lines(before);
  const b = lines(after);
  // Common head and tail first: most edits touch a small middle.
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const n = endA - start;
  const m = endB - start;
  if (n * m > DIFF_CELLS) return null;
  // lcs[i][j]: the common length of a[start+i..endA) and b[start+j..endB).
  const width = m + 1;
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      lcs[i * width + j] =
        a[start + i] === b[start + j]
          ? lcs[(i + 1) * width + j + 1] + 1
          : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);

  const all: { kind: 'same' | 'add' | 'del'; text: string }[] = a
    .slice(0, start)
    .map((text) => ({ kind: 'same', text }));
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[start + i] === b[start + j]) {
      all.push({ kind: 'same', text: a[start + i] });
      i++;
      j++;
    } else if (i < n && (j === m || lcs[(i + 1) * width + j] >= lcs[i * width + j + 1])) {
      // A removed line comes before the line that takes its place.
      all.push({ kind: 'del', text: a[start + i++] });
    } else {
      all.push({ kind: 'add', text: b[start + j++] });
    }
  }
  for (const text of a.slice(endA)) all.push({ kind: 'same', text });

  // Unchanged lines farther than `context` from every change become one gap.
  const near = all.map(() => false);
  all.forEach((line, index) => {
    if (line.kind === 'same') return;
    for (let k = Math.max(0, index - context); k <= Math.min(all.length - 1, index + context); k++) near[k] = true;
  });
  const out: DiffLine[] = [];
  all.forEach((line, index) => {
    if (line.kind !== 'same' || near[index]) return void out.push(line);
    const last = out[out.length - 1];
    if (last?.kind === 'gap') last.count++;
    else out.push({ kind: 'gap', count: 1 });
  });
  return out;
}
