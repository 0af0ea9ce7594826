import { useEffect, useRef, useState } from 'preact/hooks';
import { catalog, currentProvider } from '../../state/app';
import type { AttachmentPreview } from '../../state/transcript';
import {
  formatSize,
  isImage,
  MAX_ATTACHMENTS,
  MAX_TOTAL_BYTES,
  normalizeMime,
  readFile,
  refusal,
  withMime,
} from './attachments';
import { TEXT } from './text';

interface Props {
  /** Changes when another conversation is shown, which moves the focus to the message field. */
  sessionId: string | null;
  running: boolean;
  stopping: boolean;
  onSend: (text: string, attachments: AttachmentPreview[]) => Promise<boolean>;
  onStop: () => void;
}

export function Composer({ sessionId, running, stopping, onSend, onStop }: Props) {
  const [text, setText] = useState('');
  const [files, setFiles] = useState<AttachmentPreview[]>([]);
  const [error, setError] = useState('');
  const input = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
  }, [sessionId]);

  const add = async (list: FileList | File[]) => {
    setError('');
    const capabilities = catalog.value.length ? currentProvider.value?.capabilities : undefined;
    let next = files;
    for (const file of Array.from(list)) {
      const mime = normalizeMime(file.type, file.name);
      const reason = refusal(next, { mime, size: file.size }, capabilities);
      if (reason) {
        setError(reason);
        break;
      }
      try {
        const dataUrl = withMime(await readFile(file), mime);
        next = [...next, { name: file.name || mime, mime, size: file.size, data_url: dataUrl }];
      } catch {
        setError(TEXT.readFailed(file.name));
        break;
      }
    }
    setFiles(next);
  };

  const submit = async () => {
    const message = text.trim();
    if (!message || running) return;
    if (await onSend(message, files)) {
      setText('');
      setFiles([]);
      setError('');
    }
    input.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    // While an input method is composing, Enter picks a candidate and must not send.
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    void submit();
  };

  const onPaste = (event: ClipboardEvent) => {
    const pasted = event.clipboardData?.files;
    if (pasted && pasted.length > 0) {
      event.preventDefault();
      void add(pasted);
    }
  };

  const total = files.reduce((sum, f) => sum + f.size, 0);
  return (
    <form
      class="composer"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      {files.length > 0 && (
        <ul class="attachments" aria-label="附件">
          {files.map((file, index) => (
            <li key={index} class="attachment">
              {isImage(file.mime) ? (
                <img src={file.data_url} alt={file.name} />
              ) : (
                <span class="glyph audio" aria-label={TEXT.audioLabel} />
              )}
              <span class="attachment-name">{file.name}</span>
              <span class="muted small">{formatSize(file.size)}</span>
              <button
                type="button"
                class="icon-button"
                aria-label={TEXT.removeAttachment(file.name)}
                onClick={() => setFiles(files.filter((_, i) => i !== index))}
              >
                <span class="glyph close" aria-hidden="true" />
              </button>
            </li>
          ))}
          <li class="muted small attachment-total">
            {files.length}/{MAX_ATTACHMENTS} · {formatSize(total)}/{formatSize(MAX_TOTAL_BYTES)}
          </li>
        </ul>
      )}
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      <div class="composer-row">
        <button type="button" class="button attach" title={TEXT.attach} onClick={() => picker.current?.click()}>
          <span class="glyph clip" aria-hidden="true" />
          {TEXT.attachShort}
        </button>
        <input
          ref={picker}
          type="file"
          class="hidden"
          multiple
          accept="image/png,image/jpeg,image/webp,image/gif,audio/wav,audio/x-wav,audio/mpeg,.wav,.mp3"
          tabIndex={-1}
          onChange={(event) => {
            const chosen = event.currentTarget.files;
            if (chosen) void add(chosen);
            event.currentTarget.value = '';
          }}
        />
        <label class="sr-only" for="composer-input">
          {TEXT.messageLabel}
        </label>
        <textarea
          id="composer-input"
          ref={input}
          rows={3}
          value={text}
          placeholder={TEXT.placeholder}
          onInput={(event) => setText(event.currentTarget.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          autofocus
        />
        {running ? (
          <button type="button" class="button danger" onClick={onStop} disabled={stopping} data-testid="stop">
            {TEXT.stop}
          </button>
        ) : (
          <button type="submit" class="button primary" disabled={!text.trim()} data-testid="send">
            {TEXT.send}
          </button>
        )}
      </div>
      <p class="hint">{TEXT.attachHint(MAX_ATTACHMENTS, formatSize(MAX_TOTAL_BYTES))}</p>
    </form>
  );
}
