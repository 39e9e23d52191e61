// Accessibility basics checked in the page: every form control has a name,
// and every visible text reaches a contrast of 4.5:1 against its background.
export async function a11yProblems(page, rootSelector) {
  return page.evaluate((sel) => {
    const root = document.querySelector(sel);
    if (!root) return [`${sel} not found`];
    const problems = [];
    const rgb = (s) => {
      const m = /rgba?\(([^)]+)\)/.exec(s || "");
      if (!m) return null;
      const p = m[1].split(",").map((x) => parseFloat(x));
      return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
    };
    const lum = (c) => {
      const ch = [c.r, c.g, c.b].map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgb(getComputedStyle(e).backgroundColor);
        if (c && c.a > 0.5) return c;
      }
      return { r: 255, g: 255, b: 255, a: 1 };
    };
    for (const el of root.querySelectorAll("input, select, textarea")) {
      if (el.type === "hidden") continue;
      const named = (el.labels && el.labels.length) || el.getAttribute("aria-label") || el.getAttribute("aria-labelledby");
      if (!named) problems.push(`unlabelled ${el.tagName.toLowerCase()}#${el.id}`);
    }
    for (const el of root.querySelectorAll("canvas")) {
      if (el.tabIndex < 0 || !el.getAttribute("aria-label")) problems.push("canvas without keyboard access or name");
    }
    const seen = new Set();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || seen.has(el)) continue;
      seen.add(el);
      if (!el.getClientRects().length) continue;
      const st = getComputedStyle(el);
      if (st.visibility === "hidden" || el.closest("[hidden]")) continue;
      const fg = rgb(st.color);
      const bg = background(el);
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= parseFloat(getComputedStyle(e).opacity);
      const mix = (a, b, t) => ({ r: a.r * t + b.r * (1 - t), g: a.g * t + b.g * (1 - t), b: a.b * t + b.b * (1 - t) });
      const shown = mix(fg, bg, (fg.a ?? 1) * opacity);
      const [hi, lo] = [lum(shown), lum(bg)].sort((x, y) => y - x);
      const ratio = (hi + 0.05) / (lo + 0.05);
      if (ratio < 4.5) problems.push(`contrast ${ratio.toFixed(2)} for "${n.textContent.trim().slice(0, 40)}" (${el.className})`);
    }
    return problems;
  }, rootSelector);
}

// Tabs through the page from `startSelector` and returns the elements reached
// inside `rootSelector`, as "tag#id.class text".
export async function tabStops(page, rootSelector, count) {
  const reached = [];
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press("Tab");
    const d = await page.evaluate((sel) => {
      const a = document.activeElement;
      if (!a || !a.closest(sel)) return null;
      return `${a.tagName.toLowerCase()}#${a.id}.${a.className} ${(a.textContent || "").trim().slice(0, 30)}`;
    }, rootSelector);
    if (d) reached.push(d);
  }
  return reached;
}
