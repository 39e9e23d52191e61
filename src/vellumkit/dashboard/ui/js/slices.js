// Long lists built a slice at a time: a few milliseconds of work, then the
// browser gets the hand back (input, painting) before the next slice.
const BUDGET_MS = 10;

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Appends render(item) for each item to parent; returns a function that stops
// the building (the list was replaced meanwhile).
export function appendInSlices(parent, items, render) {
  let stopped = false;
  (async () => {
    let i = 0;
    while (i < items.length && !stopped) {
      const t0 = performance.now();
      const frag = document.createDocumentFragment();
      while (i < items.length && performance.now() - t0 < BUDGET_MS) {
        const el = render(items[i], i);
        if (el) frag.appendChild(el);
        i += 1;
      }
      parent.appendChild(frag);
      if (i < items.length) await nextTask();
    }
  })();
  return () => {
    stopped = true;
  };
}
