import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Item } from '../../state/transcript';
import { FOLLOW_SLACK, followAction } from './follow';

/** Keeps the message list where its reader wants it; `unseen` is true while newer items sit below the view. */
export function useFollow(list: RefObject<HTMLDivElement>, items: Item[], id: string | null, status: unknown) {
  const following = useRef(true);
  const seen = useRef({ id, count: items.length });
  const [unseen, setUnseen] = useState(false);

  useEffect(() => {
    const element = list.current;
    if (!element) return;
    const onScroll = () => {
      following.current = element.scrollHeight - element.scrollTop - element.clientHeight < FOLLOW_SLACK;
      if (following.current) setUnseen(false);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => element.removeEventListener('scroll', onScroll);
  }, [list]);

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const switched = seen.current.id !== id;
    const grew = items.length > seen.current.count;
    seen.current = { id, count: items.length };
    const last = items[items.length - 1];
    const lastNode = element.querySelector<HTMLElement>('.message:last-of-type');
    const longAnswer =
      last?.type === 'message' &&
      last.role === 'assistant' &&
      lastNode !== null &&
      lastNode.offsetHeight > element.clientHeight;
    const action = followAction({ switched, grew, following: following.current, longAnswer });
    if (action === 'end') {
      element.scrollTop = element.scrollHeight;
      following.current = true;
      setUnseen(false);
    } else if (action === 'answerStart' && lastNode) {
      element.scrollTop = lastNode.offsetTop - element.offsetTop - 8;
      following.current = false;
    } else if (action === 'notify') {
      setUnseen(true);
    }
  }, [items, id, status, list]);

  const toEnd = () => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
    following.current = true;
    setUnseen(false);
  };
  return { unseen, toEnd };
}
