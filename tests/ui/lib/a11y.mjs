// Accessibility basics of one screen, measured in the page: labels on form
// controls, text contrast, and which controls the Tab key reaches.

// Visible inputs, selects and text areas inside `root` without a label.
export async function unlabelledControls(page, root) {
  return page.locator(root).evaluate((el) => {
    const out = [];
    for (const c of el.querySelectorAll("input, select, textarea")) {
      if (c.type === "hidden" || !c.getClientRects().length) continue;
      const named =
        (c.labels && c.labels.length) ||
        (c.getAttribute("aria-label") || "").trim() ||
        (c.getAttribute("aria-labelledby") || "").trim();
      if (!named) out.push(c.outerHTML.slice(0, 120));
    }
    return out;
  });
}

// Texts inside `root` whose contrast with their background is below `min`;
// elements inside `skip` (a selector) are left out (pictures of the user's colours).
export async function lowContrastTexts(page, root, { min = 4.5, skip = null } = {}) {
  return page.locator(root).evaluate(
    (el, { min, skip }) => {
      const parse = (c) => {
        const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(c);
        return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
      };
      const lum = ([r, g, b]) => {
        const f = (v) => {
          v /= 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const blend = (top, bottom) => {
        const a = top[3];
        return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
      };
      const background = (node) => {
        const layers = [];
        for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
          const s = getComputedStyle(n);
          const c = parse(s.backgroundColor);
          if (c && c[3] > 0) {
            layers.push(c);
            if (c[3] >= 1) break;
          }
        }
        let out = [255, 255, 255, 1];
        for (let i = layers.length - 1; i >= 0; i -= 1) out = blend(layers[i], out);
        return out;
      };
      const bad = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        if (!t.textContent.trim()) continue;
        const node = t.parentElement;
        if (!node || !node.getClientRects().length) continue;
        if (skip && node.closest(skip)) continue;
        const s = getComputedStyle(node);
        if (s.visibility === "hidden") continue;
        let fg = parse(s.color);
        if (!fg) continue;
        const bg = background(node);
        // Opacity of the element and its ancestors fades the text towards the background.
        let alpha = fg[3];
        for (let n = node; n && n.nodeType === 1; n = n.parentElement) alpha *= Number(getComputedStyle(n).opacity);
        fg = blend([fg[0], fg[1], fg[2], alpha], bg);
        const [l1, l2] = [lum(fg), lum(bg)].sort((a, b) => b - a);
        const ratio = (l1 + 0.05) / (l2 + 0.05);
        if (ratio < min) bad.push(`${ratio.toFixed(2)} "${t.textContent.trim().slice(0, 40)}" (${s.color} on ${bg.map(Math.round).join(",")})`);
      }
      return bad;
    },
    { min, skip },
  );
}

// Presses Tab until focus comes back around; returns the ids (or texts) of the
// focusable controls inside `root` that were never reached.
export async function unreachedByTab(page, root, maxPresses = 250) {
  await page.locator(root).evaluate((el) => {
    let i = 0;
    for (const c of el.querySelectorAll("button, input, select, textarea, a[href]")) {
      if (c.disabled || !c.getClientRects().length) continue;
      c.dataset.kbd = String((i += 1));
    }
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  });
  const seen = new Set();
  for (let k = 0; k < maxPresses; k += 1) {
    await page.keyboard.press("Tab");
    const mark = await page.evaluate(() => (document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.kbd || "" : ""));
    if (mark) seen.add(mark);
  }
  return page.locator(root).evaluate(
    (el, seenMarks) => {
      const missed = [];
      for (const c of el.querySelectorAll("[data-kbd]")) {
        // A radio group is one stop: reaching its checked button reaches the group.
        if (c.type === "radio" && !c.checked) continue;
        if (!seenMarks.includes(c.dataset.kbd)) missed.push(c.id || c.textContent.trim() || c.outerHTML.slice(0, 80));
      }
      return missed;
    },
    [...seen],
  );
}

// Every problem of one screen at once: unlabelled controls, canvases without
// keyboard access or a name, and texts below 4.5:1.
export async function a11yProblems(page, root) {
  if (!(await page.locator(root).count())) return [`${root} not found`];
  const canvases = await page.locator(root).evaluate((el) =>
    [...el.querySelectorAll("canvas")]
      .filter((c) => c.tabIndex < 0 || !c.getAttribute("aria-label"))
      .map(() => "canvas without keyboard access or name"),
  );
  return [
    ...(await unlabelledControls(page, root)).map((c) => `unlabelled ${c}`),
    ...canvases,
    ...(await lowContrastTexts(page, root)).map((t) => `contrast ${t}`),
  ];
}

// Presses Tab `count` times and returns the elements reached inside `root`,
// as "tag#id.class text".
export async function tabStops(page, root, count) {
  const reached = [];
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press("Tab");
    const d = await page.evaluate((sel) => {
      const a = document.activeElement;
      if (!a || !a.closest(sel)) return null;
      return `${a.tagName.toLowerCase()}#${a.id}.${a.className} ${(a.textContent || "").trim().slice(0, 30)}`;
    }, root);
    if (d) reached.push(d);
  }
  return reached;
}
