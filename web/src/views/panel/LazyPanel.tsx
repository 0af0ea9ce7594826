import { lazyScreen } from '../../components/lazy';

// The file panel, skills, memories and schedules are a chunk of their own, fetched the first time the user
// opens them, so the first screen does not pay for them.
export const LazyPanel = lazyScreen(() => import('./PanelView').then((module) => module.PanelView));
