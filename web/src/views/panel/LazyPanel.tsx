import { signal } from '@preact/signals';
import type { FunctionComponent } from 'preact';
const TEXT = { loading: '正在加载…', loadFailed: '无法加载此页面，请重试', retry: '重试' };

// The file panel, skills, memories and schedules are a chunk of their own, fetched the first time the user
// opens them, so the first screen does not pay for them.
const view = signal<FunctionComponent | null>(null);
const failed = signal(false);
let loading: Promise<void> | null = null;

function load(): void {
  failed.value = false;
  loading ??= import('./PanelView').then(
    (module) => {
      view.value = module.PanelView;
    },
    () => {
      loading = null;
      failed.value = true;
    },
  );
}

export function LazyPanel() {
  const View = view.value;
  if (View) return <View />;
  if (failed.value)
    return (
      <div class="centered">
        <p class="form-error" role="alert">
          {TEXT.loadFailed}
        </p>
        <button type="button" class="button" onClick={load}>
          {TEXT.retry}
        </button>
      </div>
    );
  load();
  return <p class="centered muted">{TEXT.loading}</p>;
}
