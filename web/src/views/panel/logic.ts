// The panel's small rules kept apart from the views so they can be tested without a browser.

import type { CatalogSkill, InstalledSkill, SkillPermission } from '../../api/panel';
import { TEXT } from './text';

export interface Crumb {
  name: string;
  path: string;
}

/** The folders from the workspace down to `path` ("" is the workspace), for the breadcrumb. */
export function crumbsOf(path: string): Crumb[] {
  const crumbs: Crumb[] = [{ name: TEXT.files.root, path: '' }];
  let walked = '';
  for (const part of path.split('/').filter(Boolean)) {
    walked = walked ? `${walked}/${part}` : part;
    crumbs.push({ name: part, path: walked });
  }
  return crumbs;
}

export function parentOf(path: string): string {
  const parts = path.split('/').filter(Boolean);
  parts.pop();
  return parts.join('/');
}

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** Local "2026-05-01 09:30" for a stored timestamp; the text itself when it does not parse. */
export function formatTime(iso: string | null | undefined, seconds = false): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const two = (n: number) => String(n).padStart(2, '0');
  const time = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
  // Versions of one file may be seconds apart: their list tells them apart.
  return seconds ? `${time}:${two(date.getSeconds())}` : time;
}

/** A datetime-local value ("2026-05-01T09:30") as ISO text with the browser's offset for that moment, so the
 *  server (which reads an offset-less time as UTC) runs it at the local time the user picked. "" when invalid. */
export function localToIso(value: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!match) return '';
  const [, y, mo, d, h, mi] = match.map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== mo - 1 || date.getDate() !== d) return '';
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${value}:00${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}

/** An ISO time as the datetime-local value of the same instant in the browser's zone ("" when invalid):
 *  the form a saved task is edited in. */
export function isoToLocal(iso: string | null | undefined): string {
  const date = new Date(iso ?? '');
  if (!iso || Number.isNaN(date.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** A permission without `required` counts as required. */
export function isRequired(permission: SkillPermission): boolean {
  return permission.required !== false;
}

export function requiredIds(skill: Pick<CatalogSkill, 'permissions'>): string[] {
  return (skill.permissions ?? []).filter(isRequired).map((p) => p.id);
}

/** The required permissions the user has not ticked yet; installing waits until this is empty. */
export function missingConsents(skill: Pick<CatalogSkill, 'permissions'>, granted: Iterable<string>): string[] {
  const set = new Set(granted);
  return requiredIds(skill).filter((id) => !set.has(id));
}

/** Whether the installed skill can be switched on: every required permission granted. */
export function canEnable(skill: InstalledSkill): boolean {
  return missingConsents(skill, skill.granted_permissions ?? []).length === 0;
}

export function riskLabel(risk: string): string {
  return TEXT.skills.risk[risk as keyof typeof TEXT.skills.risk] ?? risk;
}

/** The skills whose name, description or category hold the query (case folded), in one category or all. */
export function filterSkills<T extends Pick<CatalogSkill, 'name' | 'description' | 'category'>>(
  skills: T[],
  query: string,
  category: string,
): T[] {
  const q = query.trim().toLocaleLowerCase();
  return skills.filter(
    (s) =>
      (!category || s.category === category) &&
      (!q || [s.name, s.description, s.category].some((t) => (t ?? '').toLocaleLowerCase().includes(q))),
  );
}

/** The catalog's categories in their first order, each once. */
export function categoriesOf(skills: Pick<CatalogSkill, 'category'>[]): string[] {
  return [...new Set(skills.map((s) => s.category).filter(Boolean))];
}

export type ScheduleState = 'running' | 'completed' | 'error' | 'pending' | 'paused';

/** What a task's badge says. A one-off task that ran is switched off by the server: it is done, not paused;
 *  a task switched off by the user is paused. */
export function scheduleState(task: {
  enabled: boolean;
  last_status: string;
  repeat: string;
  last_run_at?: string | null;
}): ScheduleState {
  if (task.last_status === 'running') return 'running';
  if (!task.enabled) {
    if (task.repeat === 'none' && task.last_run_at) return task.last_status === 'error' ? 'error' : 'completed';
    return 'paused';
  }
  if (task.last_status === 'error') return 'error';
  return 'pending';
}
