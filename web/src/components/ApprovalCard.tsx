import { useEffect, useRef } from 'preact/hooks';
import type { ApprovalDecision, ApprovalPreview } from '../api/types';
import { PreviewView } from './PreviewView';
import { APPROVAL_KINDS } from './tools';

const TEXT = {
  title: '需要你的确认',
  highRisk: '高风险操作',
  highRiskNote: '这是高风险操作，每次都需要单独确认。',
  once: '允许一次',
  hour: '一小时内允许',
  deny: '拒绝',
  sending: '正在提交…',
  answered: { once: '已允许一次', hour: '已允许（一小时内同类操作不再询问）', deny: '已拒绝' },
  closed: '此请求已结束（已超时或任务已停止），未执行该操作',
  kind: '类别',
};

interface Props {
  kind: string;
  detail: string;
  highRisk: boolean;
  preview?: ApprovalPreview;
  state: 'pending' | 'sending' | ApprovalDecision | 'closed';
  error?: string;
  onAnswer: (decision: ApprovalDecision) => void;
}

export function ApprovalCard({ kind, detail, highRisk, preview, state, error, onAnswer }: Props) {
  const open = state === 'pending' || state === 'sending';
  // On a high-risk card refusing is the default: it comes first, looks primary and holds the focus.
  const deny = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (highRisk && state === 'pending') deny.current?.focus();
    // Only when the card arrives: a later render must not pull the focus back.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <section
      class={`approval-card${highRisk ? ' high-risk' : ''}${open ? ' open' : ''}`}
      role="group"
      aria-label={TEXT.title}
    >
      <header class="approval-head">
        <strong>{TEXT.title}</strong>
        <span class="approval-kind">
          {TEXT.kind}：{APPROVAL_KINDS[kind] ?? kind}
        </span>
        {highRisk && <span class="badge danger">{TEXT.highRisk}</span>}
      </header>
      <pre class="approval-detail">{detail}</pre>
      {preview && <PreviewView preview={preview} />}
      {highRisk && open && <p class="approval-note">{TEXT.highRiskNote}</p>}
      {error && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
      {open ? (
        <div class="approval-actions">
          {highRisk && (
            <button
              type="button"
              ref={deny}
              class="button danger primary-deny"
              disabled={state === 'sending'}
              onClick={() => onAnswer('deny')}
            >
              {TEXT.deny}
            </button>
          )}
          <button
            type="button"
            class={highRisk ? 'button' : 'button primary'}
            disabled={state === 'sending'}
            onClick={() => onAnswer('once')}
          >
            {TEXT.once}
          </button>
          {!highRisk && (
            <button type="button" class="button" disabled={state === 'sending'} onClick={() => onAnswer('hour')}>
              {TEXT.hour}
            </button>
          )}
          {!highRisk && (
            <button type="button" class="button danger" disabled={state === 'sending'} onClick={() => onAnswer('deny')}>
              {TEXT.deny}
            </button>
          )}
          {state === 'sending' && <span class="muted">{TEXT.sending}</span>}
        </div>
      ) : (
        <p class="approval-result">{state === 'closed' ? TEXT.closed : TEXT.answered[state]}</p>
      )}
    </section>
  );
}
