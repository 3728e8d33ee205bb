// Pages dealt out to several renderers and handed on strictly in page order.
// A renderer takes the next page when it is free; a finished page waits until
// every page before it is finished too. At most `ahead` pages are taken
// beyond the first one not yet handed on, so the images waiting for a slow
// page stay few however long the document is.
export function createPageDealer(count, ahead) {
  let taken = 0;
  let handedOn = 0;
  const finished = new Map();
  return {
    // The next page to render, or null: every page is taken, or the pages
    // taken already run `ahead` past the first one not handed on.
    take() {
      if (taken >= count || taken >= handedOn + ahead) return null;
      taken += 1;
      return taken - 1;
    },
    // Records the page's result and answers the [index, result] pairs that
    // may be handed on now, in page order (none while an earlier page is out).
    finish(index, result) {
      finished.set(index, result);
      const ready = [];
      while (finished.has(handedOn)) {
        ready.push([handedOn, finished.get(handedOn)]);
        finished.delete(handedOn);
        handedOn += 1;
      }
      return ready;
    },
    get done() {
      return handedOn >= count;
    },
    get exhausted() {
      return taken >= count;
    },
  };
}
