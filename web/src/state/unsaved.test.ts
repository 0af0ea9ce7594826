import { describe, expect, it, vi } from 'vitest';
import { cancelLeave, confirmLeave, hasUnsaved, leave, pendingLeave } from './unsaved';

describe('leave', () => {
  it('goes at once without unsaved edits', () => {
    const step = vi.fn();
    hasUnsaved.value = false;
    leave(step);
    expect(step).toHaveBeenCalledOnce();
    expect(pendingLeave.value).toBeNull();
  });
  it('waits for the answer with unsaved edits: staying keeps them, going drops them', () => {
    const step = vi.fn();
    hasUnsaved.value = true;
    leave(step);
    expect(step).not.toHaveBeenCalled();
    cancelLeave();
    expect(hasUnsaved.value).toBe(true);
    leave(step);
    confirmLeave();
    expect(step).toHaveBeenCalledOnce();
    expect(hasUnsaved.value).toBe(false);
    expect(pendingLeave.value).toBeNull();
  });
});
