import { TEXT } from './text';

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** "今天 09:05", "昨天 18:30", "3月2日" or "2025年3月2日" for an ISO time; empty for none. */
export function formatWhen(iso: string | null, now = new Date()): string {
  if (!iso) return '';
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return '';
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(now) - day(when)) / 86400000);
  const time = `${pad(when.getHours())}:${pad(when.getMinutes())}`;
  if (days === 0) return `${TEXT.today} ${time}`;
  if (days === 1) return `${TEXT.yesterday} ${time}`;
  if (when.getFullYear() === now.getFullYear()) return `${when.getMonth() + 1}月${when.getDate()}日`;
  return `${when.getFullYear()}年${when.getMonth() + 1}月${when.getDate()}日`;
}
