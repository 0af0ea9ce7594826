import { describe, expect, it } from 'vitest';
import { summarizeArguments } from './tools';

describe('summarizeArguments', () => {
  it('keeps short values, cuts long ones by characters and counts lines of long text', () => {
    const content = Array.from({ length: 30 }, (_, i) => `第 ${i} 行内容`).join('\n');
    const rows = summarizeArguments({ path: 'a.txt', content, options: { deep: true }, long: '长'.repeat(100) });
    expect(rows[0]).toEqual(['path', 'a.txt']);
    expect(rows[1][1]).toMatch(/…（共 30 行）$/);
    expect(rows[2]).toEqual(['options', '{"deep":true}']);
    expect(rows[3][1]).toBe('长'.repeat(80) + '…');
  });
});
