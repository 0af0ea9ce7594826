import { screen, settings } from '../../state/app';
import { currentId } from '../../state/chat';
import { inTeamMode } from '../../state/enterprise';

const TEXT = { missing: '还没有配置模型服务的 API 密钥，Kivo 暂时无法回答。', go: '去配置模型' };

/** Shown above the conversation while no model key is saved, with the way to the model center; a
 *  conversation on the team's model needs none. */
export function SetupNotice() {
  const current = settings.value;
  if (!current || current.key_configured || inTeamMode(currentId.value)) return null;
  return (
    <div class="setup-notice" role="status" data-testid="setup-notice">
      <span>{TEXT.missing}</span>
      <button type="button" class="button primary" onClick={() => (screen.value = 'settings')}>
        {TEXT.go}
      </button>
    </div>
  );
}
