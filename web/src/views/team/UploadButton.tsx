import type { FunctionComponent } from 'preact';
import { useState } from 'preact/hooks';
import { joined } from '../../state/enterprise';
import type { UploadTarget } from './UploadDialog';

const TEXT = { action: '上传到企业空间', failed: '无法打开上传窗口，请重试' };

type DialogView = FunctionComponent<{ target: UploadTarget; onClose: () => void }>;

/** "上传到企业空间" for a member of an organisation; the dialog comes with the team chunk when first used. */
export function UploadButton({ target, small }: { target: UploadTarget; small?: boolean }) {
  const [View, setView] = useState<DialogView | null>(null);
  const [error, setError] = useState('');
  if (!joined.value) return null;
  const open = async () => {
    setError('');
    try {
      const { UploadDialog } = await import('./UploadDialog');
      setView(() => UploadDialog);
    } catch {
      setError(TEXT.failed);
    }
  };
  return (
    <>
      <button
        type="button"
        class={small ? 'button small-button' : 'button'}
        onClick={() => void open()}
        data-testid="upload-enterprise"
      >
        {TEXT.action}
      </button>
      {error && (
        <span class="form-error small" role="alert">
          {error}
        </span>
      )}
      {View && <View target={target} onClose={() => setView(null)} />}
    </>
  );
}
