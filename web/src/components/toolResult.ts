// The body of a tool card's result section: the part of each result a person reads, as plain text.

const LINES = 400;

function cutLines(text: string): string {
  const lines = text.split('\n');
  return lines.length > LINES ? `${lines.slice(0, LINES).join('\n')}\n…（共 ${lines.length} 行）` : text;
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : JSON.stringify(value);
}

export interface ResultView {
  /** One line beside the section's title: exit code, how many entries or matches. */
  summary: string;
  body: string;
}

/** What a result shows; null when there is nothing to show (no result stored, or an empty one). */
export function resultView(name: string, result: unknown): ResultView | null {
  if (result === null || result === undefined) return null;
  if (typeof result !== 'object' || Array.isArray(result)) return { summary: '', body: cutLines(asText(result)) };
  const r = result as Record<string, unknown>;
  const more = r.truncated === true ? '（已截断）' : '';
  if (r.ok === false) return { summary: '', body: asText(r.error) };
  if (name === 'run_command') {
    const out = [asText(r.stdout), r.stderr ? `[stderr]\n${asText(r.stderr)}` : ''].filter(Boolean).join('\n');
    return { summary: `退出码 ${asText(r.exit_code)}${more}`, body: cutLines(out) || '（没有输出）' };
  }
  if (Array.isArray(r.entries))
    return { summary: `${r.entries.length} 项${more}`, body: cutLines(r.entries.map(asText).join('\n')) };
  if (name === 'read_file' && typeof r.content === 'string')
    return { summary: `共 ${asText(r.total_lines)} 行${more}`, body: cutLines(r.content) };
  if (Array.isArray(r.matches)) {
    const rows = (r.matches as Record<string, unknown>[]).map(
      (m) => `${asText(m.path)}:${asText(m.line)}  ${asText(m.text)}`,
    );
    return { summary: `${rows.length} 处匹配${more}`, body: cutLines(rows.join('\n')) || '（没有匹配）' };
  }
  if (Array.isArray(r.results)) {
    const rows = (r.results as Record<string, unknown>[]).map((s) => `${asText(s.title)}\n  ${asText(s.url)}`);
    return { summary: `${rows.length} 条结果`, body: rows.join('\n') };
  }
  const rest = Object.fromEntries(Object.entries(r).filter(([key]) => key !== 'ok'));
  if (Object.keys(rest).length === 0) return null;
  return { summary: '', body: cutLines(JSON.stringify(rest, null, 2)) };
}
