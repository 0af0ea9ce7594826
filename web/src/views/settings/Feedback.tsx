import { TEXT } from './text';

export function Feedback({ error, message }: { error: string; message: string }) {
  if (error)
    return (
      <p class="form-error" role="alert">
        {error}
      </p>
    );
  if (message)
    return (
      <p class="form-ok" role="status">
        {message}
      </p>
    );
  return null;
}

// The end of every settings form: what the last save said, and the save button.
export function SaveFooter({ busy, error, message }: { busy: boolean; error: string; message: string }) {
  return (
    <>
      <Feedback error={error} message={message} />
      <div class="form-actions">
        <button type="submit" class="button primary" disabled={busy}>
          {busy ? TEXT.saving : TEXT.save}
        </button>
      </div>
    </>
  );
}

interface SecretFieldProps {
  name: string;
  label: string;
  value: string;
  savedHint: string; // the placeholder while a saved secret exists; the page never sees the secret itself
  configured: boolean;
  onInput: (value: string) => void;
  rememberName: string;
  rememberLabel: string;
  remember: boolean;
  onRemember: (remember: boolean) => void;
}

// A write-only secret with its "remember" choice.
export function SecretField(props: SecretFieldProps) {
  return (
    <>
      <label class="field">
        <span>{props.label}</span>
        <input
          name={props.name}
          type="password"
          autocomplete="off"
          value={props.value}
          placeholder={props.configured ? props.savedHint : ''}
          onInput={(e) => props.onInput(e.currentTarget.value)}
        />
      </label>
      <label class="check">
        <input
          type="checkbox"
          name={props.rememberName}
          checked={props.remember}
          onChange={(e) => props.onRemember(e.currentTarget.checked)}
        />
        {props.rememberLabel}
      </label>
    </>
  );
}
