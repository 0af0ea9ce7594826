import type { ComponentChildren } from 'preact';

interface TabPageProps<T extends string> {
  /** What the page's ids start with: `${name}-title`, `${name}-tab-${tab}` and `${name}-panel`. */
  name: string;
  class: string;
  testId?: string;
  title: ComponentChildren;
  /** Each tab's label, in the order shown. */
  tabs: Record<T, string>;
  current: T;
  onSelect: (tab: T) => void;
  /** Shown after a tab's label, such as a badge. */
  mark?: (tab: T) => ComponentChildren;
  children: ComponentChildren;
}

/** A page of tabs under its title: the arrow keys move along the tab list, and the chosen tab's panel shows. */
export function TabPage<T extends string>(props: TabPageProps<T>) {
  const { name, current, onSelect } = props;
  const tabs = Object.keys(props.tabs) as T[];

  const onKeyDown = (event: KeyboardEvent) => {
    // Arrow keys move between tabs, as in any tab list.
    if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
    const step = event.key === 'ArrowRight' ? 1 : -1;
    const next = tabs[(tabs.indexOf(current) + step + tabs.length) % tabs.length];
    onSelect(next);
    document.getElementById(`${name}-tab-${next}`)?.focus();
  };

  return (
    <section class={props.class} aria-labelledby={`${name}-title`} data-testid={props.testId}>
      <h1 id={`${name}-title`} class="page-title">
        {props.title}
      </h1>
      <div class="tabs" role="tablist" onKeyDown={onKeyDown}>
        {tabs.map((tab) => (
          <button
            type="button"
            role="tab"
            id={`${name}-tab-${tab}`}
            key={tab}
            class="tab"
            aria-selected={current === tab}
            aria-controls={`${name}-panel`}
            tabIndex={current === tab ? 0 : -1}
            onClick={() => onSelect(tab)}
          >
            {props.tabs[tab]}
            {props.mark?.(tab)}
          </button>
        ))}
      </div>
      <div id={`${name}-panel`} role="tabpanel" aria-labelledby={`${name}-tab-${current}`} class="settings-panel">
        {props.children}
      </div>
    </section>
  );
}
