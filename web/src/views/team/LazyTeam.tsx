import { lazyScreen } from '../../components/lazy';

// The team area is a chunk of its own, fetched the first time a member of an organisation opens it.
export const LazyTeam = lazyScreen(() => import('./TeamView').then((module) => module.TeamView));
