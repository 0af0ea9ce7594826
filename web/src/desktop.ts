// The desktop window's page-side object. The desktop start injects `window.kivoDesktop` (possibly after the
// page has loaded, announced by the "kivo-desktop-ready" event); in a plain browser it is absent.

import { signal } from '@preact/signals';

type Result<T> = T | Promise<T>;

export interface DesktopApi {
  minimize(): Result<boolean>;
  toggle_maximize(): Result<boolean>;
  close(): Result<boolean>;
  /** Optional: lets the window follow a drag that starts on the page's title bar. */
  start_drag?(): Result<unknown>;
}

declare global {
  interface Window {
    kivoDesktop?: DesktopApi;
  }
}

function find(): DesktopApi | null {
  const api = window.kivoDesktop;
  return api && typeof api.minimize === 'function' ? api : null;
}

export const desktop = signal<DesktopApi | null>(find());
export const maximized = signal(false);

window.addEventListener('kivo-desktop-ready', () => {
  desktop.value = find();
});

export async function minimizeWindow(): Promise<void> {
  await desktop.value?.minimize();
}

export async function toggleMaximizeWindow(): Promise<void> {
  const api = desktop.value;
  if (api) maximized.value = Boolean(await api.toggle_maximize());
}

export async function closeWindow(): Promise<void> {
  await desktop.value?.close();
}

export function startDrag(): void {
  void desktop.value?.start_drag?.();
}
