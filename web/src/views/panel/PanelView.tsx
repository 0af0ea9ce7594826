import './panel.css';
import { useState } from 'preact/hooks';
import { leave } from '../../state/unsaved';
import { FilePanel } from './FilePanel';
import { MemoriesView } from './MemoriesView';
import { SchedulesView } from './SchedulesView';
import { SkillsView } from './SkillsView';
import { TEXT } from './text';

type Tab = keyof typeof TEXT.tabs;
const TABS = Object.keys(TEXT.tabs) as Tab[];

export function PanelView() {
  const [tab, setTab] = useState<Tab>('files');
  return (
    <div class="panel-view" data-testid="panel-view">
      <div class="tabs" role="tablist" aria-label={TEXT.title}>
        {TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            class={tab === id ? 'tab active' : 'tab'}
            onClick={() => leave(() => setTab(id))}
          >
            {TEXT.tabs[id]}
          </button>
        ))}
      </div>
      <div class="panel-body" role="tabpanel">
        {tab === 'files' && <FilePanel />}
        {tab === 'skills' && <SkillsView />}
        {tab === 'memories' && <MemoriesView />}
        {tab === 'schedules' && <SchedulesView />}
      </div>
    </div>
  );
}
