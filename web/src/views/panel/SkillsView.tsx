import { useState } from 'preact/hooks';
import { ConfirmPending, useConfirm } from '../../components/action';
import { Dialog } from '../../components/Dialog';
import { skills, type CatalogSkill, type InstalledSkill } from '../../api/panel';
import { CustomSkillForm } from './CustomSkillForm';
import { PermissionChecks } from './PermissionChecks';
import { SkillManage } from './SkillManage';
import { canEnable, categoriesOf, filterSkills, missingConsents } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.skills;

function InstallDialog({ skill, onDone, onClose }: { skill: CatalogSkill; onDone: () => void; onClose: () => void }) {
  const [granted, setGranted] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const missing = missingConsents(skill, granted);

  const install = async () => {
    setBusy(true);
    setError('');
    try {
      await skills.install(skill.id, granted);
      onDone();
    } catch (failure) {
      setError((failure as Error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title={T.installTitle(skill.name)} onClose={onClose} wide>
      <p class="dialog-message">{skill.description}</p>
      {skill.permissions.length === 0 ? (
        <p class="muted">{T.noPermissions}</p>
      ) : (
        <fieldset class="consents">
          <legend class="hint">{T.installHint}</legend>
          <PermissionChecks permissions={skill.permissions} granted={granted} onChange={setGranted} described />
        </fieldset>
      )}
      {missing.length > 0 && <p class="muted small">{T.missing(missing.length)}</p>}
      <ErrorLine error={error} />
      <div class="dialog-actions">
        <button type="button" class="button" onClick={onClose}>
          {TEXT.cancel}
        </button>
        <button
          type="button"
          class="button primary"
          disabled={busy || missing.length > 0}
          onClick={() => void install()}
        >
          {T.consent}
        </button>
      </div>
    </Dialog>
  );
}

export function SkillsView() {
  const list = useLoad(() => skills.list(), []);
  const [installing, setInstalling] = useState<CatalogSkill | null>(null);
  const [rowError, setRowError] = useState<{ id: string; message: string } | null>(null);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('');

  const toggle = async (skill: InstalledSkill) => {
    setRowError(null);
    try {
      await skills.toggle(skill.id, !skill.enabled);
      await list.reload();
    } catch (failure) {
      setRowError({ id: skill.id, message: (failure as Error).message });
    }
  };

  const removing = useConfirm<InstalledSkill>(async (skill) => {
    await skills.uninstall(skill.id);
    removing.close();
    await list.reload();
  });

  const installed = filterSkills(list.value?.installed ?? [], query, category);
  const catalog = list.value?.catalog ?? [];
  const shown = filterSkills(catalog, query, category);
  return (
    <div class="panel-section">
      <ErrorLine error={list.error} />
      {list.loading && !list.value && <p class="muted small">{TEXT.loading}</p>}
      <div class="skill-filter" role="search">
        <label class="field">
          <span class="sr-only">{T.search}</span>
          <input
            type="search"
            placeholder={T.search}
            value={query}
            onInput={(e) => setQuery(e.currentTarget.value)}
            data-testid="skill-search"
          />
        </label>
        <label class="field">
          <span class="sr-only">{T.category}</span>
          <select value={category} onChange={(e) => setCategory(e.currentTarget.value)} data-testid="skill-category">
            <option value="">{T.allCategories}</option>
            {categoriesOf(catalog).map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
      </div>
      <h3 class="section-title">{T.installed}</h3>
      {list.value && installed.length === 0 && <p class="muted">{query || category ? T.noMatch : T.noneInstalled}</p>}
      <ul class="plain-list" data-testid="installed-skills">
        {installed.map((skill) => (
          <li key={skill.id} class="card-item">
            <div class="row-item">
              <span class="skill-icon" aria-hidden="true">
                {skill.icon}
              </span>
              <strong>{skill.name}</strong>
              <span class={skill.enabled ? 'badge live' : 'badge'}>{skill.enabled ? T.enabled : T.disabled}</span>
              {skill.permissions_review_required && <span class="badge warn">{T.review}</span>}
              <button
                type="button"
                class="button small-button"
                disabled={!skill.enabled && !canEnable(skill)}
                onClick={() => void toggle(skill)}
              >
                {skill.enabled ? T.disable : T.enable}
              </button>
              <button type="button" class="button small-button" onClick={() => removing.ask(skill)}>
                {T.uninstall}
              </button>
            </div>
            <p class="muted small">{skill.description}</p>
            {rowError?.id === skill.id && <ErrorLine error={rowError.message} />}
            <SkillManage skill={skill} onSaved={() => void list.reload()} />
          </li>
        ))}
      </ul>
      <h3 class="section-title">{T.catalog}</h3>
      <ul class="skill-grid" data-testid="skill-catalog">
        {shown.map((skill) => (
          <li key={skill.id} class="card-item">
            <div class="row-item">
              <span class="skill-icon" aria-hidden="true">
                {skill.icon}
              </span>
              <strong>{skill.name}</strong>
              <span class="muted small">{skill.category}</span>
            </div>
            <p class="muted small">{skill.description}</p>
            {skill.installed ? (
              <span class="badge live">{T.installedMark}</span>
            ) : (
              <button type="button" class="button small-button primary" onClick={() => setInstalling(skill)}>
                {T.install}
              </button>
            )}
          </li>
        ))}
      </ul>
      {list.value && shown.length === 0 && <p class="muted">{T.noMatch}</p>}
      <CustomSkillForm onCreated={() => void list.reload()} />
      {installing && (
        <InstallDialog
          skill={installing}
          onClose={() => setInstalling(null)}
          onDone={() => {
            setInstalling(null);
            void list.reload();
          }}
        />
      )}
      <ConfirmPending
        confirm={removing}
        texts={(skill) => ({
          title: T.uninstallTitle(skill.name),
          message: T.uninstallMessage,
          confirmLabel: T.uninstall,
        })}
        showBusy
      />
    </div>
  );
}
