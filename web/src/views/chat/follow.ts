// Where the conversation scrolls when something arrives: a reader at the end follows it, a reader who
// scrolled up stays and is told; a long answer opens at its start.

/** Pixels from the end within which the reader counts as following the conversation. */
export const FOLLOW_SLACK = 80;

export type FollowAction = 'end' | 'answerStart' | 'notify' | 'none';

export interface FollowInput {
  /** The conversation changed: it opens at its end. */
  switched: boolean;
  /** Items arrived since the last look. */
  grew: boolean;
  /** The reader was within FOLLOW_SLACK of the end before they arrived. */
  following: boolean;
  /** The newest item is an answer of the assistant taller than the view. */
  longAnswer: boolean;
}

export function followAction({ switched, grew, following, longAnswer }: FollowInput): FollowAction {
  if (switched) return 'end';
  if (!grew) return following ? 'end' : 'none';
  if (!following) return 'notify';
  return longAnswer ? 'answerStart' : 'end';
}
