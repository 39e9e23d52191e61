// Colours of clusters and map groups: distinct hues dark enough to carry
// white rings and to stand out on the light background.
export const PALETTE = [
  "#3b47c4",
  "#d9480f",
  "#2b8a3e",
  "#c2255c",
  "#1c7ed6",
  "#9c36b5",
  "#e67700",
  "#0c8599",
  "#5c940d",
  "#862e9c",
  "#a61e4d",
  "#364fc7",
];
export const NO_GROUP = "#98a1b0";

export function groupColor(i) {
  return i === null || i === undefined || i < 0 ? NO_GROUP : PALETTE[i % PALETTE.length];
}

// Canvas backing store sized for the screen's pixel ratio; returns the CSS size.
export function fitCanvas(canvas) {
  const rect = canvas.getBoundingClientRect();
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const w = Math.max(1, Math.round(rect.width));
  const hgt = Math.max(1, Math.round(rect.height));
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(hgt * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(hgt * ratio);
  }
  return { w, h: hgt, ratio };
}

// A colour square for legends (set through the style object: the page's
// content policy refuses style attributes).
export function swatch(doc, color) {
  const el = doc.createElement("span");
  el.className = "swatch";
  el.setAttribute("aria-hidden", "true");
  el.style.background = color;
  return el;
}
