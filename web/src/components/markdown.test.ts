// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

describe('renderMarkdown', () => {
  it('removes scripts, event handlers, styles and javascript links', () => {
    const html = renderMarkdown(
      '<script>alert(1)</script><img src=x onerror=alert(1)><p style="color:red">x</p>[a](javascript:void) <a href="javascript:void">b</a>',
    );
    expect(html).not.toMatch(/<script|onerror|style=|href="javascript:/i);
    expect(html).toContain('<p>x</p>');
  });

  it('gives each code block a copy button, while buttons of the source are removed', () => {
    const html = renderMarkdown('<button onclick="x()">假按钮</button>\n\n```js\nlet a = 1;\n```');
    expect(html.match(/<button/g)).toHaveLength(1);
    expect(html).toMatch(
      /<pre class="code">.*<button type="button" class="copy-code" aria-label="复制代码">复制<\/button><\/pre>/s,
    );
  });

  it('opens links in a new window without an opener', () => {
    const html = renderMarkdown('[站点](https://example.com/)');
    expect(html).toContain('target="_blank"');
    expect(html).toContain('rel="noopener noreferrer"');
  });

  it('highlights a known language and escapes an unknown one', () => {
    expect(renderMarkdown('```python\ndef f():\n  return 1\n```')).toContain('hljs-keyword');
    const unknown = renderMarkdown('```brainfuck\n<b>&\n```');
    expect(unknown).toContain('&lt;b&gt;&amp;');
    expect(unknown).not.toContain('<b>');
  });

  it('turns remote images into links and keeps data and same-origin ones', () => {
    const html = renderMarkdown(
      '![远程](https://tracker.example/p.png) ![本地](/assets/a.png) ![内嵌](data:image/png;base64,AA==)',
    );
    expect(html).toContain(
      '<a href="https://tracker.example/p.png" target="_blank" rel="noopener noreferrer">远程</a>',
    );
    expect(html).toContain('<img src="/assets/a.png" alt="本地">');
    expect(html).toContain('<img src="data:image/png;base64,AA==" alt="内嵌">');
  });
});
