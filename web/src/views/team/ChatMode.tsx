import { currentRun } from '../../state/chat';
import { inTeamMode, joined, setTeamMode } from '../../state/enterprise';
import { UploadButton } from './UploadButton';

export const MODE_TEXT = {
  label: '本对话使用的模型',
  personal: '个人模型',
  team: '团队模型',
  teamHint: '团队模型的请求经企业网关发送，企业可以看到用量统计。',
};

/** For a member of an organisation: which model this conversation talks to, and its upload to the
 *  organisation's space. Nothing for anyone else. */
export function ChatMode({ sessionId, title }: { sessionId: string; title: string }) {
  if (!joined.value) return null;
  const team = inTeamMode(sessionId);
  // A run keeps the model it started with; the switch waits for it to end.
  const running = Boolean(currentRun.value);
  const option = (value: boolean, text: string) => (
    <button
      type="button"
      class={team === value ? 'mode-option active' : 'mode-option'}
      aria-pressed={team === value}
      disabled={running}
      onClick={() => setTeamMode(sessionId, value)}
    >
      {text}
    </button>
  );
  return (
    <div class="chat-mode" data-testid="chat-mode">
      <div class="mode-switch" role="group" aria-label={MODE_TEXT.label}>
        {option(false, MODE_TEXT.personal)}
        {option(true, MODE_TEXT.team)}
      </div>
      {team && <span class="muted small mode-hint">{MODE_TEXT.teamHint}</span>}
      <UploadButton target={{ kind: 'chat', source: sessionId, title }} small />
    </div>
  );
}
