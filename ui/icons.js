// Line icons on a 48 x 48 grid, drawn in the current colour.

const svg = (body) =>
  `<svg viewBox="0 0 48 48" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" ` +
  `stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;

export const ICONS = {
  // A folded map with a dashed path ending at a pin.
  routes: svg(
    '<path d="M5 12 17 8l14 5 12-4v28l-12 4-14-5-12 4z"/><path d="M17 8v28M31 13v28"/>' +
    '<path d="M10 34c4-6 9-2 13-7s2-7 6-9" stroke-dasharray="2.5 4"/>' +
    '<path d="M35 27c-3.6-4.4-5.4-6.8-5.4-9.4a5.4 5.4 0 0 1 10.8 0c0 2.6-1.8 5-5.4 9.4z"/>' +
    '<circle cx="35" cy="17.6" r="1.6"/>'),
  // A curved blade on a handle.
  farms: svg(
    '<path d="M19 31C12 19 20 7 33 8c6 .5 9.5 4.5 9 9-6-5.5-15-4.5-19 2.5-2.3 4-2.6 7.6-1.6 10.5"/>' +
    '<path d="M17.5 31.5 8 41"/><path d="M14.5 28.5l6 6"/>'),
  // Head and shoulders.
  account: svg('<circle cx="24" cy="17" r="7.5"/><path d="M9.5 41c0-8.5 6.5-14 14.5-14s14.5 5.5 14.5 14"/>'),
  // A crown.
  membership: svg(
    '<path d="M9 35 6.5 15l10 8L24 11l7.5 12 10-8L39 35z"/><path d="M10 40.5h28"/>' +
    '<circle cx="24" cy="27.5" r="1.6"/>'),
  // The page opens outside the window.
  external: svg('<path d="M21 10H10v28h28V27"/><path d="M29 10h9v9"/><path d="M38 10 22 26"/>'),
};
