import { useState } from 'preact/hooks';
import { loadSettings, settings, settingsError } from '../../state/app';
import { MailForm } from './MailForm';
import { ModelCenter } from './ModelCenter';
import { PermissionsForm } from './PermissionsForm';
import { SearchForm } from './SearchForm';
import { TEXT } from './text';
import { WorkspaceForm } from './WorkspaceForm';

type Tab = keyof typeof TEXT.tabs;
const TABS = Object.keys(TEXT.tabs) as Tab[];

export function SettingsView() {
  const [tab, setTab] = useState<Tab>('model');
  const current = settings.value;

  const onKeyDown = (event: KeyboardEvent) => {
    // Arrow keys move between tabs, as in any tab list.
    if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
    const step = event.key === 'ArrowRight' ? 1 : -1;
    const next = TABS[(TABS.indexOf(tab) + step + TABS.length) % TABS.length];
    setTab(next);
    document.getElementById(`settings-tab-${next}`)?.focus();
  };

  return (
    <section class="settings" aria-labelledby="settings-title">
      <h1 id="settings-title" class="page-title">
        {TEXT.title}
      </h1>
      <div class="tabs" role="tablist" onKeyDown={onKeyDown}>
        {TABS.map((name) => (
          <button
            type="button"
            role="tab"
            id={`settings-tab-${name}`}
            key={name}
            class="tab"
            aria-selected={tab === name}
            aria-controls="settings-panel"
            tabIndex={tab === name ? 0 : -1}
            onClick={() => setTab(name)}
          >
            {TEXT.tabs[name]}
          </button>
        ))}
      </div>
      <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`} class="settings-panel">
        {!current && (
          <p class="form-error" role="alert">
            {TEXT.loadFailed}
            {settingsError.value}
            <button type="button" class="link-button" onClick={() => void loadSettings()}>
              {TEXT.reload}
            </button>
          </p>
        )}
        {current && tab === 'model' && <ModelCenter current={current} />}
        {current && tab === 'permissions' && <PermissionsForm current={current} />}
        {current && tab === 'workspace' && <WorkspaceForm current={current} />}
        {current && tab === 'search' && <SearchForm current={current} />}
        {current && tab === 'mail' && <MailForm current={current} />}
      </div>
    </section>
  );
}
