import { useState } from 'preact/hooks';
import { TabPage } from '../../components/TabPage';
import { loadSettings, settings, settingsError } from '../../state/app';
import { MailForm } from './MailForm';
import { ModelCenter } from './ModelCenter';
import { PermissionsForm } from './PermissionsForm';
import { SearchForm } from './SearchForm';
import { TEXT } from './text';
import { WorkspaceForm } from './WorkspaceForm';

type Tab = keyof typeof TEXT.tabs;

export function SettingsView() {
  const [tab, setTab] = useState<Tab>('model');
  const current = settings.value;

  return (
    <TabPage name="settings" class="settings" title={TEXT.title} tabs={TEXT.tabs} current={tab} onSelect={setTab}>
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
    </TabPage>
  );
}
