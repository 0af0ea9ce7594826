import { describe, expect, it } from 'vitest';
import { fromAnswer, liveGrants } from './grants';

describe('hour grants', () => {
  it('turns the seconds left into an end time and whole minutes, dropping ended ones', () => {
    const list = fromAnswer(
      {
        grants: [
          { kind: 'shell', expires_in: 3599 },
          { kind: 'write', expires_in: 30 },
        ],
      },
      1000,
    );
    expect(list).toEqual([
      { kind: 'shell', until: 3_600_000 },
      { kind: 'write', until: 31_000 },
    ]);
    expect(liveGrants(list, 1000).map((g) => [g.kind, g.minutes])).toEqual([
      ['shell', 60],
      ['write', 1],
    ]);
    expect(liveGrants(list, 31_000).map((g) => g.kind)).toEqual(['shell']);
    expect(fromAnswer({}, 0)).toEqual([]);
  });
});
