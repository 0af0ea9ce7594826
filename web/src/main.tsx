import { render } from 'preact';
import { readToken, setToken } from './api/client';
import { App } from './App';
import './styles.css';

setToken(readToken());
render(<App />, document.getElementById('app')!);
