import { useState } from 'preact/hooks';
import type { ApprovalPreview } from '../api/types';
import { diffRows } from './diffLines';

export const PREVIEW_TEXT = {
  expand: '展开全部',
  collapse: '收起',
  omitted: (n: number) => `另有 ${n} 行未显示`,
  label: { diff: '修改内容', new_file: '新文件内容', command: '命令信息', outline: '文档结构', binary: '二进制文件' },
  added: '新增',
  removed: '删除',
};

/** Lines shown before the rest is folded away behind "展开全部". */
export const COLLAPSED_LINES = 30;

const MARK = { added: '+', removed: '-', context: ' ', hunk: '', header: '', note: '' };

/** A preview of an action or a change: diffs as coloured rows with their line numbers, everything else as
 *  text; long ones folded to their first lines until the user opens them. */
export function PreviewView({ preview }: { preview: ApprovalPreview }) {
  const [expanded, setExpanded] = useState(false);
  const label = PREVIEW_TEXT.label[preview.kind] ?? preview.kind;
  const rows = preview.kind === 'diff' ? diffRows(preview.text) : null;
  const lines = rows ? rows.length : preview.text.replace(/\n$/, '').split('\n').length;
  const folded = !expanded && lines > COLLAPSED_LINES;
  return (
    <div class={`change-preview change-preview-${preview.kind}`} data-testid="change-preview" data-kind={preview.kind}>
      {rows ? (
        <div class="diff-scroll">
          <table class="diff" aria-label={label}>
            <tbody>
              {(folded ? rows.slice(0, COLLAPSED_LINES) : rows).map((row, i) => (
                <tr key={i} class={`diff-${row.kind}`}>
                  <td class="diff-number" aria-hidden={row.oldNumber === undefined}>
                    {row.oldNumber ?? ''}
                  </td>
                  <td class="diff-number" aria-hidden={row.newNumber === undefined}>
                    {row.newNumber ?? ''}
                  </td>
                  <td class="diff-text">
                    {row.kind === 'added' && <span class="sr-only">{PREVIEW_TEXT.added}：</span>}
                    {row.kind === 'removed' && <span class="sr-only">{PREVIEW_TEXT.removed}：</span>}
                    <span class="diff-mark" aria-hidden="true">
                      {MARK[row.kind]}
                    </span>
                    {row.text}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : (
        <pre class="preview-text" aria-label={label}>
          {folded ? preview.text.split('\n').slice(0, COLLAPSED_LINES).join('\n') : preview.text}
        </pre>
      )}
      {lines > COLLAPSED_LINES && (
        <button
          type="button"
          class="button small preview-toggle"
          aria-expanded={expanded}
          onClick={() => setExpanded(!expanded)}
        >
          {expanded ? PREVIEW_TEXT.collapse : `${PREVIEW_TEXT.expand}（${lines} 行）`}
        </button>
      )}
      {/* A cut diff says so in its own last line. */}
      {preview.kind !== 'diff' && preview.omitted_lines > 0 && (
        <p class="preview-omitted muted">{PREVIEW_TEXT.omitted(preview.omitted_lines)}</p>
      )}
    </div>
  );
}
