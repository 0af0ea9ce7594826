import { describe, expect, it } from 'vitest';
import { clampShare } from './split';

describe('clampShare', () => {
  it.each([
    [0.5, 1000, 0.5],
    [0.1, 1000, 0.36],
    [0.9, 1000, 0.68],
    [Number.NaN, 1000, 0.5],
    [0.9, 600, 0.5],
  ])('%f of %i px', (share, total, expected) => expect(clampShare(share, total)).toBeCloseTo(expected));
});
