import { lazyScreen } from '../../components/lazy';

// The account centre and updates, fetched the first time the user opens them.
export const LazyAccount = lazyScreen(() => import('./AccountView').then((module) => module.AccountView));
