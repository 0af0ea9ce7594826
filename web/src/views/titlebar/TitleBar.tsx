import { closeWindow, desktop, maximized, minimizeWindow, startDrag, toggleMaximizeWindow } from '../../desktop';

const TEXT = {
  app: 'Kivo',
  subtitle: '本地 AI 工作台',
  minimize: '最小化',
  maximize: '最大化',
  restore: '还原',
  close: '关闭',
};

export function TitleBar() {
  const api = desktop.value;
  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 0 && api && !(event.target as HTMLElement).closest('button')) startDrag();
  };
  return (
    <header class="titlebar" onMouseDown={onMouseDown} onDblClick={() => api && void toggleMaximizeWindow()}>
      <div class="titlebar-drag">
        <span class="logo" aria-hidden="true">
          K
        </span>
        <span class="titlebar-name">{TEXT.app}</span>
        <span class="titlebar-sub">{TEXT.subtitle}</span>
      </div>
      {api && (
        <div class="window-buttons">
          <button
            type="button"
            class="window-button"
            aria-label={TEXT.minimize}
            title={TEXT.minimize}
            onClick={() => void minimizeWindow()}
          >
            <span class="glyph minimize" aria-hidden="true" />
          </button>
          <button
            type="button"
            class="window-button"
            aria-label={maximized.value ? TEXT.restore : TEXT.maximize}
            title={maximized.value ? TEXT.restore : TEXT.maximize}
            onClick={() => void toggleMaximizeWindow()}
          >
            <span class={maximized.value ? 'glyph restore' : 'glyph maximize'} aria-hidden="true" />
          </button>
          <button
            type="button"
            class="window-button close"
            aria-label={TEXT.close}
            title={TEXT.close}
            onClick={() => void closeWindow()}
          >
            <span class="glyph close" aria-hidden="true" />
          </button>
        </div>
      )}
    </header>
  );
}
