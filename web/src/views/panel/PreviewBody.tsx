import { useState } from 'preact/hooks';
import type { Preview } from '../../api/panel';
import { Markdown } from '../../components/Markdown';
import { TEXT } from './text';

const T = TEXT.files;

function Table({ rows, caption }: { rows: string[][]; caption?: string }) {
  return (
    <div class="preview-table-wrap">
      <table class="preview-table">
        {caption && <caption>{caption}</caption>}
        <tbody>
          {rows.map((row, r) => (
            <tr key={r}>
              {row.map((cell, c) => (
                <td key={c}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const isMarkdown = (suffix: string) => ['.md', '.markdown'].includes(suffix.toLowerCase());

// A Markdown file is shown laid out (through the chat's sanitising renderer), its source one click away.
function MarkdownPreview({ content }: { content: string }) {
  const [source, setSource] = useState(false);
  return (
    <div data-testid="preview" data-kind="markdown">
      <button type="button" class="button small-button" aria-pressed={source} onClick={() => setSource(!source)}>
        {source ? T.showRendered : T.showSource}
      </button>
      {source ? <pre class="preview-code">{content}</pre> : <Markdown source={content} />}
    </div>
  );
}

// Every kind is drawn as text: web pages as their source, never as live HTML.
export function PreviewBody({ preview }: { preview: Preview }) {
  const [sheet, setSheet] = useState(0);
  switch (preview.kind) {
    case 'code':
      if (isMarkdown(preview.suffix)) return <MarkdownPreview content={preview.content} />;
      return (
        <pre class="preview-code" data-testid="preview" data-kind="code">
          {preview.content}
        </pre>
      );
    case 'web':
      return (
        <div data-testid="preview" data-kind="web">
          <p class="muted small">{T.webNote}</p>
          <pre class="preview-code">{preview.content}</pre>
        </div>
      );
    case 'word':
      return (
        <div class="preview-doc" data-testid="preview" data-kind="word">
          {preview.paragraphs.length === 0 && preview.tables.length === 0 && <p class="muted">{T.emptyDoc}</p>}
          {preview.paragraphs.map((text, i) => (
            <p key={i}>{text}</p>
          ))}
          {preview.tables.map((rows, i) => (
            <Table key={i} rows={rows} caption={T.table(i + 1)} />
          ))}
        </div>
      );
    case 'excel': {
      const current = preview.sheets[Math.min(sheet, preview.sheets.length - 1)];
      return (
        <div data-testid="preview" data-kind="excel">
          <div class="tabs" role="tablist" aria-label={T.sheet}>
            {preview.sheets.map((s, i) => (
              <button
                key={i}
                type="button"
                role="tab"
                aria-selected={s === current}
                class={s === current ? 'tab active' : 'tab'}
                onClick={() => setSheet(i)}
              >
                {s.name}
              </button>
            ))}
          </div>
          {current && <Table rows={current.rows} />}
        </div>
      );
    }
    case 'powerpoint':
      return (
        <div class="preview-doc" data-testid="preview" data-kind="powerpoint">
          {preview.slides.map((slide) => (
            <section key={slide.number} class="preview-slide">
              <h4>{T.slide(slide.number)}</h4>
              {slide.texts.length === 0 ? (
                <p class="muted">{T.emptySlide}</p>
              ) : (
                slide.texts.map((t, i) => <p key={i}>{t}</p>)
              )}
            </section>
          ))}
        </div>
      );
    default:
      return (
        <p class="muted preview-unsupported" data-testid="preview" data-kind="unsupported">
          {'message' in preview ? preview.message : ''}
        </p>
      );
  }
}
