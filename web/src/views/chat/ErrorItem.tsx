import { screen } from '../../state/app';
import { errorKind } from '../../state/errorKind';
import { isTeamAdmin, teamTab } from '../../state/enterprise';

const TEXT = {
  stopped: '已停止',
  retry: '重试',
  settings: '去模型中心',
  reload: '重新加载页面',
  teamModels: '去配置企业模型',
};

interface Props {
  text: string;
  /** Sends the failed turn's message again; absent while a run is going or when nothing can be re-sent. */
  onRetry?: () => void;
}

/** A failure in the conversation with what can be done about it; a stop by the user is no failure. */
export function ErrorItem({ text, onRetry }: Props) {
  const kind = errorKind(text);
  if (kind === 'stopped')
    return (
      <p class="chat-error stopped" role="status">
        <strong>{TEXT.stopped}</strong> · {text}
      </p>
    );
  return (
    <div class="chat-error" role="alert">
      <span>{text}</span>
      <span class="error-actions">
        {kind === 'staleToken' && (
          <button type="button" class="button small-action" onClick={() => location.reload()}>
            {TEXT.reload}
          </button>
        )}
        {kind === 'settings' && (
          <button type="button" class="button small-action" onClick={() => (screen.value = 'settings')}>
            {TEXT.settings}
          </button>
        )}
        {kind === 'teamModel' && isTeamAdmin.value && (
          <button
            type="button"
            class="button small-action"
            onClick={() => {
              teamTab.value = 'models';
              screen.value = 'team';
            }}
          >
            {TEXT.teamModels}
          </button>
        )}
        {kind !== 'staleToken' && onRetry && (
          <button type="button" class="button small-action" onClick={onRetry}>
            {TEXT.retry}
          </button>
        )}
      </span>
    </div>
  );
}
