import { summarizeArguments, TOOL_LABELS } from './tools';

const TEXT = { running: '运行中', done: '完成', failed: '失败', unknownError: '工具没有给出失败原因' };

interface Props {
  name: string;
  arguments: Record<string, unknown>;
  phase: 'started' | 'finished';
  ok?: boolean;
  error?: string | null;
}

export function ToolCard({ name, arguments: args, phase, ok, error }: Props) {
  const state = phase === 'started' ? 'running' : ok ? 'ok' : 'failed';
  const label = phase === 'started' ? TEXT.running : ok ? TEXT.done : TEXT.failed;
  const rows = summarizeArguments(args);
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
              <dt>{key}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {state === 'failed' && <p class="tool-error">{error || TEXT.unknownError}</p>}
    </section>
  );
}
