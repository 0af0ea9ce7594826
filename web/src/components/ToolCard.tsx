import { resultView } from './toolResult';
import { ARG_LABELS, summarizeArguments, TOOL_LABELS } from './tools';

const TEXT = {
  running: '运行中',
  waiting: '等待确认',
  done: '完成',
  failed: '失败',
  unknownError: '工具没有给出失败原因',
  result: '查看结果',
};

interface Props {
  name: string;
  arguments: Record<string, unknown>;
  phase: 'started' | 'finished';
  ok?: boolean;
  error?: string | null;
  /** The stored result, once the run has saved it. */
  result?: unknown;
  /** An approval for this call is open: the tool has not started its work. */
  waiting?: boolean;
}

export function ToolCard({ name, arguments: args, phase, ok, error, result, waiting }: Props) {
  const state = phase === 'started' ? (waiting ? 'waiting' : 'running') : ok ? 'ok' : 'failed';
  const label = { waiting: TEXT.waiting, running: TEXT.running, ok: TEXT.done, failed: TEXT.failed }[state];
  const rows = summarizeArguments(args);
  const view = phase === 'finished' && ok ? resultView(name, result) : null;
  return (
    <section class={`tool-card ${state}`} aria-label={`${TOOL_LABELS[name] ?? name}：${label}`} data-tool={name}>
      <header class="tool-head">
        <span class="tool-title">{TOOL_LABELS[name] ?? name}</span>
        <code class="tool-name">{name}</code>
        <span class={`tool-state ${state}`}>{label}</span>
      </header>
      {rows.length > 0 && (
        <dl class="tool-args">
          {rows.map(([key, value]) => (
            <div key={key} class="tool-arg">
              <dt title={key}>{ARG_LABELS[key] ?? key}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {state === 'failed' && <p class="tool-error">{error || TEXT.unknownError}</p>}
      {view && (
        <details class="tool-result">
          <summary>
            {TEXT.result}
            {view.summary && <span class="muted"> · {view.summary}</span>}
          </summary>
          <pre tabIndex={0}>{view.body}</pre>
        </details>
      )}
    </section>
  );
}
