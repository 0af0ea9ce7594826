import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { clampShare, SPLIT_STEP } from './split';

const KEY = 'kivo.split';
const TEXT = { handle: '调整对话与文件面板的宽度' };

function saved(): number {
  const value = Number(localStorage.getItem(KEY));
  return value > 0 && value < 1 ? value : 0.5;
}

/** Two panes side by side; the handle between them is dragged, or moved with the arrow keys. */
export function Split({ left, right }: { left: ComponentChildren; right: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  const [share, setShare] = useState(saved);
  const [width, setWidth] = useState(0);

  useEffect(() => {
    const element = box.current!;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  useEffect(() => localStorage.setItem(KEY, String(share)), [share]);

  const shown = clampShare(share, width || 1000);
  const drag = (event: PointerEvent) => {
    const element = box.current!;
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture(event.pointerId);
    const move = (e: PointerEvent) => {
      const rect = element.getBoundingClientRect();
      setShare(clampShare((rect.right - e.clientX) / rect.width, rect.width));
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.key === 'ArrowLeft' ? SPLIT_STEP : event.key === 'ArrowRight' ? -SPLIT_STEP : 0;
    if (!step) return;
    event.preventDefault();
    setShare(clampShare(shown + step, width || 1000));
  };

  // A style attribute would break the content policy; a property set through the CSSOM does not.
  useEffect(() => {
    box.current?.style.setProperty('--split-panel', `${Math.round(shown * 1000) / 10}%`);
  }, [shown]);

  return (
    <div class="split" ref={box}>
      <div class="split-pane">{left}</div>
      <div
        class="split-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label={TEXT.handle}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round((1 - shown) * 100)}
        tabIndex={0}
        onPointerDown={drag}
        onKeyDown={onKeyDown}
        data-testid="split-handle"
      />
      <div class="split-pane panel-pane">{right}</div>
    </div>
  );
}
