import { signal } from '@preact/signals';
import { useMemo } from 'preact/hooks';
import { copyText, flash } from './copy';

// Marked, DOMPurify and highlight.js are most of the script, and the conversation list does not need them:
// they load in their own chunk after the first screen is up. Until then a message shows as plain text.
type Render = (source: string) => string;
const renderer = signal<Render | null>(null);
let loading: Promise<void> | null = null;

export function preloadMarkdown(): Promise<void> {
  loading ??= import('./markdown').then(
    (module) => {
      renderer.value = module.renderMarkdown;
    },
    () => {
      loading = null; // a failed load may be retried by the next message
    },
  );
  return loading;
}

export function Markdown({ source }: { source: string }) {
  const render = renderer.value;
  const html = useMemo(() => (render ? render(source) : null), [render, source]);
  if (html === null) {
    void preloadMarkdown();
    return <div class="markdown plain">{source}</div>;
  }
  return <div class="markdown" onClick={copyCode} dangerouslySetInnerHTML={{ __html: html }} />;
}

// The code blocks' copy buttons are part of the rendered HTML; one handler serves them all.
function copyCode(event: MouseEvent): void {
  const button = (event.target as Element | null)?.closest?.('.copy-code') as HTMLElement | null;
  if (!button) return;
  const code = button.parentElement?.querySelector('code')?.textContent ?? '';
  void copyText(code).then((ok) => flash(button, ok));
}
