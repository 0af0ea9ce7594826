import '../panel/panel.css';
import './team.css';
import { useEffect } from 'preact/hooks';
import { team } from '../../api/team';
import { Outcome } from '../../components/action';
import { TabPage } from '../../components/TabPage';
import { enterprise, teamTab } from '../../state/enterprise';
import { leave } from '../../state/unsaved';
import { useLoad } from '../panel/useLoad';
import { Brain } from './Brain';
import { Items } from './Items';
import { Members } from './Members';
import { Models } from './Models';
import { Projects } from './Projects';
import { TEXT } from './text';
import { Uploads } from './Uploads';

type Tab = keyof typeof TEXT.tabs;
const TABS = Object.keys(TEXT.tabs) as Tab[];

function Overview() {
  const boot = useLoad(() => team.bootstrap(), []);
  const data = boot.value;
  return (
    <div class="team-section" data-testid="team-overview">
      <Outcome error={boot.error} notice="" />
      {boot.loading && <p class="muted small">{TEXT.loading}</p>}
      {data && (
        <>
          <p>{TEXT.overview.lead(data.organization.name, TEXT.roles[data.role] ?? data.role)}</p>
          <dl class="team-counts">
            {Object.entries(TEXT.overview.counts).map(([key, label]) => (
              <div key={key} class="card-item">
                <dt class="muted small">{label}</dt>
                <dd>{data.counts[key as keyof typeof data.counts] ?? 0}</dd>
              </div>
            ))}
          </dl>
        </>
      )}
    </div>
  );
}

export function TeamView() {
  const tab: Tab = TABS.includes(teamTab.value as Tab) ? (teamTab.value as Tab) : 'overview';
  const select = (next: Tab) => leave(() => (teamTab.value = next));
  // The next visit starts at the overview unless a link asks for another tab.
  useEffect(() => () => void (teamTab.value = 'overview'), []);

  return (
    <TabPage
      name="team"
      class="settings team"
      testId="team-view"
      title={
        <>
          {TEXT.title}
          {enterprise.value?.organization && (
            <span class="muted team-org"> · {enterprise.value.organization.name}</span>
          )}
        </>
      }
      tabs={TEXT.tabs}
      current={tab}
      onSelect={select}
    >
      {tab === 'overview' && <Overview />}
      {tab === 'members' && <Members />}
      {tab === 'projects' && <Projects />}
      {tab === 'brain' && <Brain />}
      {tab === 'agents' && <Items kind="agents" />}
      {tab === 'plugins' && <Items kind="plugins" />}
      {tab === 'models' && <Models />}
      {tab === 'uploads' && <Uploads />}
    </TabPage>
  );
}
