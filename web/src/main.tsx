import { render } from 'preact';
import { readToken, setToken } from './api/client';
import { StatusView } from './views/status/StatusView';
import './styles.css';

setToken(readToken());

function App() {
  return (
    <main class="shell">
      <h1>Kivo</h1>
      <StatusView />
    </main>
  );
}

render(<App />, document.getElementById('app')!);
