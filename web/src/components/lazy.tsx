import { signal } from '@preact/signals';
import type { FunctionComponent } from 'preact';

const TEXT = { loading: '正在加载…', loadFailed: '无法加载此页面，请重试', retry: '重试' };

/** A screen fetched as a chunk of its own the first time it is shown, so the first screen does not pay for
 *  it; a failed fetch is offered again with a retry button. */
export function lazyScreen(load: () => Promise<FunctionComponent>): FunctionComponent {
  const view = signal<FunctionComponent | null>(null);
  const failed = signal(false);
  let loading: Promise<void> | null = null;

  const fetch = () => {
    failed.value = false;
    loading ??= load().then(
      (component) => {
        view.value = component;
      },
      () => {
        loading = null;
        failed.value = true;
      },
    );
  };

  return function LazyScreen() {
    const View = view.value;
    if (View) return <View />;
    if (failed.value)
      return (
        <div class="centered">
          <p class="form-error" role="alert">
            {TEXT.loadFailed}
          </p>
          <button type="button" class="button" onClick={fetch}>
            {TEXT.retry}
          </button>
        </div>
      );
    fetch();
    return <p class="centered muted">{TEXT.loading}</p>;
  };
}
