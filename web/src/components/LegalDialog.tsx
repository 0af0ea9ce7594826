import { Dialog } from './Dialog';
import type { LegalDocument } from './legal';

export function LegalDialog({ doc, onClose }: { doc: LegalDocument; onClose: () => void }) {
  return (
    <Dialog title={doc.title} onClose={onClose} wide>
      <div class="legal-text" data-testid="legal-text">
        {doc.paragraphs.map((p, i) => (
          <p key={i}>{p}</p>
        ))}
      </div>
      <div class="dialog-actions">
        <button type="button" class="button primary" onClick={onClose} autofocus>
          关闭
        </button>
      </div>
    </Dialog>
  );
}
