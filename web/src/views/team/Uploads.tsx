import { enterpriseSpace } from '../../api/team';
import { Outcome } from '../../components/action';
import { formatTime } from '../panel/logic';
import { useLoad } from '../panel/useLoad';
import { TEXT } from './text';

const T = TEXT.uploads;

export function Uploads() {
  const spaces = useLoad(() => enterpriseSpace.spaces(), []);
  const uploads = useLoad(() => enterpriseSpace.uploads(), []);
  const list = uploads.value ?? [];
  return (
    <div class="team-section" data-testid="team-uploads">
      <div class="row-item">
        <h2 class="section-title">{T.spaces}</h2>
        <button
          type="button"
          class="button small-button"
          onClick={() => {
            void spaces.reload();
            void uploads.reload();
          }}
        >
          {TEXT.refresh}
        </button>
      </div>
      <Outcome error={spaces.error} notice="" />
      <ul class="space-list">
        {(spaces.value ?? []).map((s) => (
          <li key={s.id} class="card-item">
            <strong>
              {s.name}
              {s.is_default && <span class="badge live">{T.defaultSpace}</span>}
            </strong>
            {s.description && <span class="muted small">{s.description}</span>}
            <span class="muted small">{T.count(s.upload_count)}</span>
          </li>
        ))}
      </ul>
      <h2 class="section-title">{T.heading}</h2>
      <Outcome error={uploads.error} notice="" />
      {uploads.loading && <p class="muted small">{TEXT.loading}</p>}
      {uploads.value && list.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list" data-testid="upload-list">
        {list.map((u) => (
          <li key={u.id} class="card-item" data-upload={u.title}>
            <div class="row-item">
              <strong>{u.title}</strong>
              <span class="badge">{u.kind === 'chat' ? T.chat : T.file}</span>
              <span class={u.consent_enterprise_admin_access ? 'badge warn' : 'badge'}>
                {u.consent_enterprise_admin_access ? T.shared : T.private}
              </span>
            </div>
            <span class="muted small">
              {u.space_name} · {T.by} {u.uploader?.display_name || u.uploader?.username} · {formatTime(u.updated_at)}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
