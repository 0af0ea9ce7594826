import { useState } from 'preact/hooks';
import { leave } from '../../state/unsaved';
import { files, type FileEntry } from '../../api/panel';
import { FileViewer } from './FileViewer';
import { crumbsOf, formatSize, parentOf } from './logic';
import { TEXT } from './text';
import { ErrorLine, useLoad } from './useLoad';

const T = TEXT.files;

export function FilePanel() {
  const [folder, setFolder] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const listing = useLoad(() => files.list(folder), [folder]);
  const entries: FileEntry[] = listing.value?.entries ?? [];

  return (
    <div class="file-panel">
      <section class="file-browser" aria-label={T.folder}>
        <div class="file-crumbs">
          {crumbsOf(folder).map((crumb, index, all) => (
            <span key={crumb.path}>
              {index > 0 && <span class="muted"> / </span>}
              {index === all.length - 1 ? (
                <strong>{crumb.name}</strong>
              ) : (
                <button type="button" class="link-button" onClick={() => leave(() => setFolder(crumb.path))}>
                  {crumb.name}
                </button>
              )}
            </span>
          ))}
          <button type="button" class="button small-button" onClick={() => void listing.reload()}>
            {TEXT.refresh}
          </button>
        </div>
        <ErrorLine error={listing.error} />
        {listing.loading && <p class="muted small">{TEXT.loading}</p>}
        <ul class="file-list" data-testid="file-list">
          {folder && (
            <li>
              <button type="button" class="file-entry" onClick={() => leave(() => setFolder(parentOf(folder)))}>
                <span class="file-icon up" aria-hidden="true" />
                {T.up}
              </button>
            </li>
          )}
          {entries.map((entry) => (
            <li key={entry.path}>
              <button
                type="button"
                class={entry.path === selected ? 'file-entry active' : 'file-entry'}
                aria-current={entry.path === selected ? 'true' : undefined}
                data-type={entry.type}
                onClick={() =>
                  leave(() => (entry.type === 'directory' ? setFolder(entry.path) : setSelected(entry.path)))
                }
              >
                <span class={`file-icon ${entry.type}`} aria-hidden="true" />
                <span class="file-name">{entry.name}</span>
                <span class="file-size">{formatSize(entry.size)}</span>
              </button>
            </li>
          ))}
        </ul>
        {!listing.loading && !listing.error && entries.length === 0 && <p class="muted small">{T.empty}</p>}
      </section>
      <section class="file-view">
        {selected ? (
          <FileViewer key={selected} path={selected} onChanged={() => void listing.reload()} />
        ) : (
          <p class="muted centered">{T.choose}</p>
        )}
      </section>
    </div>
  );
}
