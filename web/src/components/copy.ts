// Copying text for the copy buttons: the clipboard interface where the page may use it, else the older
// selection command (a page served over plain http on the loopback address may lack the former).

export const COPY_TEXT = { copy: '复制', copied: '已复制', failed: '复制失败' };

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection command
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.className = 'offscreen';
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

/** Shows the outcome on the button for a moment, then its own label again. */
export function flash(button: HTMLElement, ok: boolean): void {
  button.textContent = ok ? COPY_TEXT.copied : COPY_TEXT.failed;
  setTimeout(() => (button.textContent = COPY_TEXT.copy), 1500);
}
