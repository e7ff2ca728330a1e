// A Svelte action for a scrolling list: "data-more-above" while it is scrolled down, "data-more-below" while
// more of it lies below the visible part, so that the style sheet fades the edge beyond which entries hide.
// Checked on scrolling, on size changes and when entries come or go, at most once per animation frame.

// Less than this is rounding, not hidden entries.
const SLACK_PX = 1;

export function edgeMarks(box: { scrollTop: number; scrollHeight: number; clientHeight: number }): {
  above: boolean;
  below: boolean;
} {
  return {
    above: box.scrollTop > SLACK_PX,
    below: box.scrollHeight - box.clientHeight - box.scrollTop > SLACK_PX,
  };
}

function mark(node: HTMLElement, name: string, on: boolean) {
  if (on) node.setAttribute(name, '');
  else node.removeAttribute(name);
}

export function scrollEdgeMarks(node: HTMLElement): { destroy(): void } {
  let frame: number | null = null;

  const check = () => {
    frame = null;
    const { above, below } = edgeMarks(node);
    mark(node, 'data-more-above', above);
    mark(node, 'data-more-below', below);
  };
  const soon = () => {
    if (frame === null) frame = requestAnimationFrame(check);
  };

  node.addEventListener('scroll', soon, { passive: true });
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(soon) : null;
  resized?.observe(node);
  const changed = new MutationObserver(soon);
  changed.observe(node, { childList: true, subtree: true });
  soon();

  return {
    destroy() {
      if (frame !== null) cancelAnimationFrame(frame);
      node.removeEventListener('scroll', soon);
      resized?.disconnect();
      changed.disconnect();
    },
  };
}
