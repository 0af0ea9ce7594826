import { useState } from 'preact/hooks';
import type { PublicSettings } from '../../api/types';
import { SaveFooter, SecretField } from './Feedback';
import { TEXT } from './text';
import { useSave } from './useSave';

export function MailForm({ current }: { current: PublicSettings }) {
  const [form, setForm] = useState({
    email_address: current.email_address,
    smtp_host: current.smtp_host,
    smtp_port: String(current.smtp_port),
    imap_host: current.imap_host,
    imap_port: String(current.imap_port),
  });
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(current.email_password_configured);
  const { busy, error, message, save } = useSave();
  const set = (field: keyof typeof form) => (event: Event) =>
    setForm({ ...form, [field]: (event.currentTarget as HTMLInputElement).value });
  const onSubmit = async (event: Event) => {
    event.preventDefault();
    const saved = await save({
      email_address: form.email_address.trim(),
      smtp_host: form.smtp_host.trim(),
      imap_host: form.imap_host.trim(),
      // Digit strings are what the server accepts for numbers; it clamps and reports anything else.
      smtp_port: form.smtp_port.trim() as unknown as number,
      imap_port: form.imap_port.trim() as unknown as number,
      ...(password ? { email_password: password, remember_email_password: remember } : {}),
    });
    if (saved) {
      setPassword('');
      setForm({ ...form, smtp_port: String(saved.smtp_port), imap_port: String(saved.imap_port) });
    }
  };
  return (
    <form class="form settings-form" onSubmit={(e) => void onSubmit(e)}>
      <label class="field">
        <span>{TEXT.email}</span>
        <input
          name="email_address"
          type="email"
          autocomplete="email"
          value={form.email_address}
          onInput={set('email_address')}
        />
      </label>
      <SecretField
        name="email_password"
        label={TEXT.emailPassword}
        value={password}
        savedHint={TEXT.emailPasswordSaved}
        configured={current.email_password_configured}
        onInput={setPassword}
        rememberName="remember_email_password"
        rememberLabel={TEXT.rememberPassword}
        remember={remember}
        onRemember={setRemember}
      />
      <div class="two-columns">
        <label class="field">
          <span>{TEXT.smtpHost}</span>
          <input name="smtp_host" value={form.smtp_host} onInput={set('smtp_host')} spellcheck={false} />
        </label>
        <label class="field narrow">
          <span>{TEXT.smtpPort}</span>
          <input name="smtp_port" type="number" min={1} max={65535} value={form.smtp_port} onInput={set('smtp_port')} />
        </label>
        <label class="field">
          <span>{TEXT.imapHost}</span>
          <input name="imap_host" value={form.imap_host} onInput={set('imap_host')} spellcheck={false} />
        </label>
        <label class="field narrow">
          <span>{TEXT.imapPort}</span>
          <input name="imap_port" type="number" min={1} max={65535} value={form.imap_port} onInput={set('imap_port')} />
        </label>
      </div>
      <SaveFooter busy={busy} error={error} message={message} />
    </form>
  );
}
