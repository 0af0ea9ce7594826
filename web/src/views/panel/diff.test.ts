import { describe, expect, it } from 'vitest';
import { DIFF_CELLS, lineDiff, type DiffLine } from './diff';

const show = (diff: DiffLine[] | null) =>
  diff?.map((l) => (l.kind === 'gap' ? `…${l.count}` : `${{ same: ' ', add: '+', del: '-' }[l.kind]}${l.text}`));

describe('lineDiff', () => {
  it.each([
    ['equal texts are one gap', 'a\nb\n', 'a\nb\n', 5, ['…2']],
    ['a changed middle line', 'a\nb\nc\n', 'a\nB\nc\n', 5, [' a', '-b', '+B', ' c']],
    ['a line added at the end, without a final line feed', 'a\nb', 'a\nb\nc', 5, [' a', ' b', '+c']],
    ['everything removed', 'a\nb\n', '', 5, ['-a', '-b']],
    ['CR LF and LF lines are the same lines', 'a\r\nb\r\n', 'a\nb\n', 5, ['…2']],
    ['a moved line', 'x\ny\nz\n', 'y\nz\nx\n', 5, ['-x', ' y', ' z', '+x']],
    [
      'far unchanged lines fold into gaps',
      '1\n2\n3\n4\n5\n6\n7\n',
      '1\n2\n3\nX\n5\n6\n7\n',
      1,
      ['…2', ' 3', '-4', '+X', ' 5', '…2'],
    ],
  ])('%s', (_name, before, after, context, expected) =>
    expect(show(lineDiff(before, after, context))).toEqual(expected),
  );

  it('refuses texts too long to compare, but not long texts with a small change', () => {
    const side = Math.ceil(Math.sqrt(DIFF_CELLS)) + 1;
    const a = Array.from({ length: side }, (_, i) => `a${i}`).join('\n');
    const b = Array.from({ length: side }, (_, i) => `b${i}`).join('\n');
    expect(lineDiff(a, b)).toBeNull();
    const changed = lineDiff(a, a.replace('a7\n', 'seven\n'), 0);
    expect(show(changed)).toEqual(['…7', '-a7', '+seven', `…${side - 8}`]);
  });
});
