import type { FunctionComponent } from 'preact';
import { useState } from 'preact/hooks';
import type { LegalDocument } from '../../components/legal';
import { ApiError } from '../../api/client';
import { account } from '../../api/endpoints';
import { accountStatus, signedIn, signInNotice } from '../../state/app';
import { TEXT } from './text';

type Mode = 'signIn' | 'register';
type LegalProps = { doc: LegalDocument; onClose: () => void };

interface Failure {
  message: string;
  retryable: boolean;
}

function failureOf(error: unknown): Failure {
  if (error instanceof ApiError) return { message: error.message, retryable: error.retryable };
  return { message: String(error), retryable: false };
}

export function AuthView() {
  const [mode, setMode] = useState<Mode>('signIn');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [consents, setConsents] = useState({ user: false, privacy: false, enterprise: false });
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [reading, setReading] = useState<{ View: FunctionComponent<LegalProps>; doc: LegalDocument } | null>(null);

  // The documents' texts are a chunk of their own, fetched when one is opened.
  const read = async (id: LegalDocument['id']) => {
    try {
      const [{ LegalDialog }, { LEGAL_DOCUMENTS }] = await Promise.all([
        import('../../components/LegalDialog'),
        import('../../components/legal'),
      ]);
      setReading({ View: LegalDialog, doc: LEGAL_DOCUMENTS.find((d) => d.id === id)! });
    } catch {
      setFailure({ message: TEXT.legalFailed, retryable: false });
    }
  };

  const submit = async () => {
    if (!username.trim() || !password) {
      setFailure({ message: TEXT.missing, retryable: false });
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      const status =
        mode === 'signIn'
          ? await account.login(username.trim(), password)
          : await account.register({
              username: username.trim(),
              password,
              display_name: displayName.trim(),
              accepted_user_agreement: consents.user,
              accepted_privacy_policy: consents.privacy,
              accepted_enterprise_data_notice: consents.enterprise,
            });
      setPassword('');
      await signedIn(status);
    } catch (error) {
      setFailure(failureOf(error));
    } finally {
      setBusy(false);
    }
  };

  const onSubmit = (event: Event) => {
    event.preventDefault();
    void submit();
  };

  const switchMode = (next: Mode) => {
    setMode(next);
    setFailure(null);
  };

  return (
    <div class="auth">
      <div class="auth-card">
        <h1 class="auth-title">{TEXT.title}</h1>
        <p class="muted">{TEXT.lead}</p>
        {signInNotice.value && (
          <p class="notice warn" role="status">
            {signInNotice.value}
          </p>
        )}
        <div class="tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'signIn'}
            class="tab"
            onClick={() => switchMode('signIn')}
          >
            {TEXT.signInTab}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'register'}
            class="tab"
            onClick={() => switchMode('register')}
          >
            {TEXT.registerTab}
          </button>
        </div>
        <form class="form" onSubmit={onSubmit} aria-label={mode === 'signIn' ? TEXT.signInTab : TEXT.registerTab}>
          <label class="field">
            <span>{TEXT.username}</span>
            <input
              name="username"
              autocomplete="username"
              value={username}
              onInput={(e) => setUsername(e.currentTarget.value)}
              autofocus
            />
          </label>
          <label class="field">
            <span>
              {TEXT.password}
              {mode === 'register' && <small class="muted">（{TEXT.passwordHint}）</small>}
            </span>
            <input
              name="password"
              type="password"
              autocomplete={mode === 'signIn' ? 'current-password' : 'new-password'}
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </label>
          {mode === 'register' && (
            <>
              <label class="field">
                <span>{TEXT.displayName}</span>
                <input
                  name="display_name"
                  placeholder={TEXT.displayNameHint}
                  value={displayName}
                  onInput={(e) => setDisplayName(e.currentTarget.value)}
                />
              </label>
              <fieldset class="consents">
                <label class="check">
                  <input
                    type="checkbox"
                    name="accepted_user_agreement"
                    checked={consents.user}
                    onChange={(e) => setConsents({ ...consents, user: e.currentTarget.checked })}
                  />
                  {TEXT.consentUser}
                </label>
                <label class="check">
                  <input
                    type="checkbox"
                    name="accepted_privacy_policy"
                    checked={consents.privacy}
                    onChange={(e) => setConsents({ ...consents, privacy: e.currentTarget.checked })}
                  />
                  {TEXT.consentPrivacy}
                </label>
                <label class="check">
                  <input
                    type="checkbox"
                    name="accepted_enterprise_data_notice"
                    checked={consents.enterprise}
                    onChange={(e) => setConsents({ ...consents, enterprise: e.currentTarget.checked })}
                  />
                  {TEXT.consentEnterprise}
                </label>
                <p class="muted small legal-links">
                  {TEXT.readDocuments}
                  {(['user', 'privacy', 'enterprise'] as const).map((id) => (
                    <button key={id} type="button" class="link-button" onClick={() => void read(id)}>
                      {TEXT.documents[id]}
                    </button>
                  ))}
                </p>
              </fieldset>
            </>
          )}
          {failure && (
            <div class="form-error" role="alert">
              <span>{failure.message}</span>
              {failure.retryable && (
                <button type="button" class="link-button" onClick={() => void submit()} disabled={busy}>
                  {TEXT.retry}
                </button>
              )}
            </div>
          )}
          <button type="submit" class="button primary block" disabled={busy}>
            {busy ? TEXT.working : mode === 'signIn' ? TEXT.signIn : TEXT.register}
          </button>
        </form>
        <ServerAddress />
      </div>
      {reading && <reading.View doc={reading.doc} onClose={() => setReading(null)} />}
    </div>
  );
}

function ServerAddress() {
  const [value, setValue] = useState(accountStatus.value?.server_url ?? '');
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const save = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError('');
    setMessage('');
    try {
      const status = await account.setServer(value.trim());
      accountStatus.value = status;
      setValue(status.server_url);
      setMessage(TEXT.serverSaved);
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <details class="advanced">
      <summary>{TEXT.advanced}</summary>
      <form class="form" onSubmit={save}>
        <label class="field">
          <span>{TEXT.serverUrl}</span>
          <input
            name="server_url"
            value={value}
            onInput={(e) => setValue(e.currentTarget.value)}
            inputMode="url"
            spellcheck={false}
          />
        </label>
        <p class="hint">{TEXT.serverHint}</p>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        {message && (
          <p class="form-ok" role="status">
            {message}
          </p>
        )}
        <button type="submit" class="button" disabled={busy}>
          {TEXT.saveServer}
        </button>
      </form>
    </details>
  );
}
