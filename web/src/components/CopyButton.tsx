import { COPY_TEXT, copyText, flash } from './copy';

export function CopyButton({ text, label }: { text: string; label: string }) {
  return (
    <button
      type="button"
      class="copy-button"
      aria-label={label}
      onClick={(e) => {
        const button = e.currentTarget;
        void copyText(text).then((ok) => flash(button, ok));
      }}
    >
      {COPY_TEXT.copy}
    </button>
  );
}
