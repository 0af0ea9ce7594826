// The chat-and-panel split: the panel's share of the width, kept within both panes' minimum widths.

export const SPLIT_MIN_CHAT = 320;
export const SPLIT_MIN_PANEL = 360;
export const SPLIT_STEP = 0.05;

/** The panel's fraction of `total` pixels, moved into the range where both panes keep their minimum; an
 *  even split when the width cannot hold both minimums. */
export function clampShare(share: number, total: number): number {
  if (!Number.isFinite(share)) share = 0.5;
  if (total < SPLIT_MIN_CHAT + SPLIT_MIN_PANEL) return 0.5;
  const low = SPLIT_MIN_PANEL / total;
  const high = 1 - SPLIT_MIN_CHAT / total;
  return Math.min(high, Math.max(low, share));
}
