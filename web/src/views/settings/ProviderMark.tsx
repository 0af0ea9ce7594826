// The provider's mark in its colour. The colour comes from the catalog, so it is drawn as an SVG fill
// attribute: the page's content policy allows no inline styles.

const FALLBACK = '#64748b';

export function ProviderMark({ mark, color }: { mark: string; color: string }) {
  const fill = /^#[0-9a-fA-F]{6}$/.test(color) ? color : FALLBACK;
  const size = [...mark].length > 1 ? 15 : 19;
  return (
    <svg class="provider-mark" viewBox="0 0 40 40" aria-hidden="true">
      <rect width="40" height="40" rx="10" fill={fill} />
      <text
        x="20"
        y="21"
        text-anchor="middle"
        dominant-baseline="central"
        fill="#ffffff"
        font-size={size}
        font-weight="600"
      >
        {mark}
      </text>
    </svg>
  );
}
