import '../panel/panel.css';
import './account.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { accountCentre, updates, type Device, type UpdateCheck, type UpdateInstall } from '../../api/account';
import type { AccountStatus } from '../../api/types';
import { ConfirmPending, Outcome, useAction, useConfirm } from '../../components/action';
import { LEGAL_DOCUMENTS, type LegalDocument } from '../../components/legal';
import { LegalDialog } from '../../components/LegalDialog';
import { TabPage } from '../../components/TabPage';
import { closeWindow, desktop } from '../../desktop';
import { accountStatus, isSignedIn, phase } from '../../state/app';
import { resetChats } from '../../state/chat';
import { formatSize, formatTime } from '../panel/logic';
import { ErrorLine, useLoad } from '../panel/useLoad';
import { CURRENT_LEGAL_VERSION, exportFileName, legalPending, orderDevices, updateOffer } from './logic';
import { TEXT } from './text';

type Tab = keyof typeof TEXT.tabs;

/** Puts an account answer in place; an answer without a sign-in sends the page back to the sign-in form. */
function applyStatus(status: AccountStatus): void {
  accountStatus.value = status;
  if (!isSignedIn(status)) {
    resetChats();
    phase.value = 'signedOut';
  }
}

function Profile() {
  const status = accountStatus.value;
  const user = status?.user;
  const [server, setServer] = useState(status?.server_url ?? '');
  const { busy, error, notice, run } = useAction();

  const save = async (event: Event) => {
    event.preventDefault();
    await run(async () => {
      applyStatus(await accountCentre.setServer(server));
      return TEXT.serverSaved;
    });
  };

  return (
    <div class="account-section">
      <dl class="facts" data-testid="profile">
        <dt>{TEXT.displayName}</dt>
        <dd>{String(user?.display_name ?? '')}</dd>
        <dt>{TEXT.username}</dt>
        <dd>{String(user?.username ?? '')}</dd>
        <dt>{TEXT.userId}</dt>
        <dd>
          <code>{user?.id}</code>
        </dd>
        <dt>{TEXT.createdAt}</dt>
        <dd>{formatTime(String(user?.created_at ?? ''))}</dd>
        <dt>{TEXT.connection}</dt>
        <dd>{status?.connected ? TEXT.connected : status?.connection_error || TEXT.notConnected}</dd>
      </dl>
      <form class="form" onSubmit={(e) => void save(e)}>
        <label class="field">
          <span>{TEXT.server}</span>
          <input
            name="server_url"
            value={server}
            onInput={(e) => setServer(e.currentTarget.value)}
            spellcheck={false}
            inputMode="url"
          />
        </label>
        <p class="hint">{TEXT.serverHint}</p>
        <Outcome error={error} notice={notice} />
        <div class="form-actions">
          <button type="submit" class="button" disabled={busy || server.trim() === (status?.server_url ?? '')}>
            {busy ? TEXT.serverSaving : TEXT.serverSave}
          </button>
        </div>
      </form>
    </div>
  );
}

function Devices() {
  const list = useLoad(() => accountCentre.devices(), []);
  const [done, setDone] = useState('');
  const devices = list.value ? orderDevices(list.value) : [];
  const revoking = useConfirm<Device | 'others'>(async (pending) => {
    const answer =
      pending === 'others' ? await accountCentre.revokeOthers() : await accountCentre.revoke(pending.session_id);
    revoking.close();
    setDone(TEXT.revoked(answer.revoked ?? 0));
    if (answer.current_revoked) {
      // This device's own sign-in is gone: the next call would fail, so the sign-in form comes now.
      applyStatus({ ...accountStatus.value!, authenticated: false, user: null });
      return;
    }
    await list.reload();
  });

  const others = devices.filter((d) => !d.current).length;
  return (
    <div class="account-section">
      <p class="muted">{TEXT.devicesLead}</p>
      <ErrorLine error={list.error} />
      {list.error && (
        <button type="button" class="button" onClick={() => void list.reload()}>
          {TEXT.retry}
        </button>
      )}
      {list.loading && !list.value && <p class="muted small">{TEXT.loading}</p>}
      <Outcome error="" notice={done} />
      <ul class="plain-list" data-testid="device-list">
        {devices.map((device) => (
          <li key={device.session_id} class={device.current ? 'card-item device current' : 'card-item device'}>
            <div class="row-item">
              <strong>{device.device_name || TEXT.deviceUnnamed}</strong>
              {device.current && <span class="badge live">{TEXT.current}</span>}
              <span class="muted small">
                {TEXT.lastSeen} {formatTime(device.last_seen_at)}
              </span>
              <button type="button" class="button small-button" onClick={() => revoking.ask(device)}>
                {TEXT.revoke}
              </button>
            </div>
            <p class="muted small">
              {TEXT.signedInAt} {formatTime(device.created_at)}
              {device.client_address ? ` · ${TEXT.address} ${device.client_address}` : ''}
            </p>
          </li>
        ))}
      </ul>
      {list.value && others === 0 && <p class="muted">{TEXT.noDevices}</p>}
      <div class="form-actions">
        <button
          type="button"
          class="button danger"
          disabled={!list.value || others === 0}
          onClick={() => revoking.ask('others')}
        >
          {TEXT.revokeOthers}
        </button>
      </div>
      <ConfirmPending
        confirm={revoking}
        texts={(pending) =>
          pending === 'others'
            ? { title: TEXT.revokeOthersTitle, message: TEXT.revokeOthersMessage, confirmLabel: TEXT.revokeOthers }
            : {
                title: TEXT.revokeTitle,
                message: pending.current
                  ? TEXT.revokeCurrentMessage
                  : TEXT.revokeMessage(pending.device_name || TEXT.deviceUnnamed),
                confirmLabel: TEXT.revoke,
              }
        }
        showBusy
      />
    </div>
  );
}

function Legal() {
  const user = accountStatus.value?.user;
  const pending = legalPending(user);
  const [reading, setReading] = useState<LegalDocument | null>(null);
  const { busy, error, notice, run } = useAction();

  const accept = () =>
    run(async () => {
      applyStatus(await accountCentre.acceptLegal());
      return TEXT.legalDone;
    });

  const acceptedAt: Record<LegalDocument['id'], unknown> = {
    user: user?.user_agreement_accepted_at,
    privacy: user?.privacy_policy_accepted_at,
    enterprise: user?.enterprise_data_notice_accepted_at,
  };
  return (
    <div class="account-section">
      <p class="muted">{TEXT.legalLead(CURRENT_LEGAL_VERSION)}</p>
      {pending ? (
        <p class="hint warn" data-testid="legal-pending">
          {TEXT.legalPending}
        </p>
      ) : (
        <p class="form-ok">{TEXT.legalAccepted(CURRENT_LEGAL_VERSION)}</p>
      )}
      <ul class="plain-list">
        {LEGAL_DOCUMENTS.map((doc) => (
          <li key={doc.id} class="card-item">
            <div class="row-item">
              <strong>{doc.title}</strong>
              <span class="muted small">
                {acceptedAt[doc.id] ? `${TEXT.legalAcceptedAt} ${formatTime(String(acceptedAt[doc.id]))}` : ''}
              </span>
              <button type="button" class="button small-button" onClick={() => setReading(doc)}>
                {TEXT.read}
              </button>
            </div>
          </li>
        ))}
      </ul>
      <Outcome error={error} notice={notice} />
      {pending && (
        <div class="form-actions">
          <button type="button" class="button primary" disabled={busy} onClick={() => void accept()}>
            {busy ? TEXT.legalAccepting : TEXT.legalAccept}
          </button>
        </div>
      )}
      {reading && <LegalDialog doc={reading} onClose={() => setReading(null)} />}
    </div>
  );
}

/** Hands a JSON value to the browser as a downloaded file. */
function download(name: string, value: unknown): void {
  const blob = new Blob([JSON.stringify(value, null, 2)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function DataExport() {
  const { busy, error, notice, run } = useAction();
  const exportData = () =>
    run(async () => {
      const data = await accountCentre.exportData();
      const name = exportFileName(String(accountStatus.value?.user?.username ?? ''), new Date());
      download(name, data);
      return TEXT.exported(name);
    });
  return (
    <div class="account-section">
      <p class="muted">{TEXT.exportLead}</p>
      <Outcome error={error} notice={notice} />
      <div class="form-actions">
        <button type="button" class="button primary" disabled={busy} onClick={() => void exportData()}>
          {busy ? TEXT.exporting : TEXT.exportButton}
        </button>
      </div>
    </div>
  );
}

function Diagnostics() {
  const preview = useLoad(() => accountCentre.diagnosticsPreview(), []);
  const { busy, error, notice, run } = useAction();
  const report = preview.value;
  const privacy = (report?.privacy ?? {}) as { excluded?: string[] };
  const errors = Array.isArray(report?.recent_errors) ? report.recent_errors.length : 0;

  const upload = () =>
    run(async () => {
      await accountCentre.uploadDiagnostics();
      return TEXT.uploaded;
    });

  return (
    <div class="account-section">
      <p class="muted">{TEXT.diagnosticsLead}</p>
      <ErrorLine error={preview.error} />
      {report && (
        <>
          <p class="hint">
            {TEXT.diagnosticsExcluded}
            {(privacy.excluded ?? []).join('、')}
          </p>
          <p class="muted small">{TEXT.errorsCount(errors)}</p>
          <pre
            class="diagnostics-preview scroll-text"
            data-testid="diagnostics-preview"
            tabIndex={0}
            aria-label={TEXT.preview}
          >
            {JSON.stringify(report, null, 2)}
          </pre>
        </>
      )}
      <Outcome error={error} notice={notice} />
      <div class="form-actions">
        <button type="button" class="button" disabled={preview.loading} onClick={() => void preview.reload()}>
          {TEXT.previewRefresh}
        </button>
        <button type="button" class="button primary" disabled={busy || !report} onClick={() => void upload()}>
          {busy ? TEXT.uploading : TEXT.upload}
        </button>
      </div>
    </div>
  );
}

const CLOSE_DELAY_MS = 1500;

function Updates() {
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const [installed, setInstalled] = useState<UpdateInstall | null>(null);
  const [error, setError] = useState('');
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => void (timer.current && clearInterval(timer.current)), []);

  const runCheck = async () => {
    setChecking(true);
    setError('');
    setInstalled(null);
    try {
      setCheck(await updates.check());
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    setInstalling(true);
    setError('');
    setSeconds(0);
    const started = Date.now();
    timer.current = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 500);
    try {
      const answer = await updates.install();
      setInstalled(answer);
      if (!answer.launched) setCheck(answer);
      // The hand-off waits for the program to end; the window closing is what lets it start.
      else if (answer.requires_exit && desktop.value) setTimeout(() => void closeWindow(), CLOSE_DELAY_MS);
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      if (timer.current) clearInterval(timer.current);
      timer.current = null;
      setInstalling(false);
    }
  };

  const offer = updateOffer(check);
  const release = check?.release;
  return (
    <div class="account-section" data-testid="updates">
      <dl class="facts">
        <dt>{TEXT.currentVersion}</dt>
        <dd>{check?.current_version ?? '5.0.2'}</dd>
      </dl>
      {check && <p class={offer === 'none' ? 'form-ok' : 'hint warn'}>{check.message}</p>}
      {offer !== 'none' && release && (
        <div class="card-item release" data-testid="release">
          <div class="row-item">
            <strong>
              {TEXT.newVersion} {release.version}
            </strong>
            {release.published_at && (
              <span class="muted small">
                {TEXT.publishedAt} {formatTime(release.published_at)}
              </span>
            )}
            {offer === 'mandatory' && <span class="badge danger">{TEXT.mandatory}</span>}
          </div>
          {release.notes && (
            <>
              <h3 class="section-title">{TEXT.notes}</h3>
              <p class="plain">{release.notes}</p>
            </>
          )}
        </div>
      )}
      {installing && (
        <div class="install-progress" role="status">
          <span class="progress-bar" aria-hidden="true">
            <span />
          </span>
          {TEXT.installing(seconds)}
        </div>
      )}
      {installed?.launched && (
        <p class="form-ok" role="status">
          {TEXT.installed(formatSize(installed.bytes ?? 0))}。{installed.message}
          {installed.requires_exit && (desktop.value ? TEXT.closing : TEXT.closeYourself)}
        </p>
      )}
      <ErrorLine error={error} />
      <div class="form-actions">
        <button type="button" class="button" disabled={checking || installing} onClick={() => void runCheck()}>
          {checking ? TEXT.checking : TEXT.check}
        </button>
        {offer !== 'none' && !installed?.launched && (
          <button type="button" class="button primary" disabled={installing} onClick={() => void install()}>
            {TEXT.install}
          </button>
        )}
      </div>
    </div>
  );
}

export function AccountView() {
  const [tab, setTab] = useState<Tab>('profile');
  const pending = legalPending(accountStatus.value?.user);

  return (
    <TabPage
      name="account"
      class="settings account"
      testId="account-view"
      title={TEXT.title}
      tabs={TEXT.tabs}
      current={tab}
      onSelect={setTab}
      mark={(name) => name === 'legal' && pending && <span class="dot-badge" aria-hidden="true" />}
    >
      {tab === 'profile' && <Profile />}
      {tab === 'devices' && <Devices />}
      {tab === 'legal' && <Legal />}
      {tab === 'data' && <DataExport />}
      {tab === 'diagnostics' && <Diagnostics />}
      {tab === 'updates' && <Updates />}
    </TabPage>
  );
}
