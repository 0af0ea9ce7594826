import { describe, expect, it } from 'vitest';
import { followAction } from './follow';

describe('followAction', () => {
  it.each([
    [{ switched: true, grew: true, following: false, longAnswer: true }, 'end'],
    [{ switched: false, grew: true, following: true, longAnswer: false }, 'end'],
    [{ switched: false, grew: true, following: true, longAnswer: true }, 'answerStart'],
    [{ switched: false, grew: true, following: false, longAnswer: false }, 'notify'],
    [{ switched: false, grew: true, following: false, longAnswer: true }, 'notify'],
    [{ switched: false, grew: false, following: true, longAnswer: false }, 'end'],
    [{ switched: false, grew: false, following: false, longAnswer: false }, 'none'],
  ] as const)('%o → %s', (input, action) => expect(followAction(input)).toBe(action));
});
