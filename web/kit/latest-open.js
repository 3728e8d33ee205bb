// Opens overlap: a large file may still be loading when the user picks or
// drops another. The one asked for last takes the view, whatever order the
// loads end in; an overtaken open changes nothing, and what it read or
// started is let go the moment it is overtaken, not when its load would have
// ended: five large files dropped in a row must not all be held at once.
//
//   const beginOpen = latestRequests();          // one per tool
//   const stillLatest = beginOpen();             // at the pick or drop
//   whenOvertaken(stillLatest, () => task.destroy());        (helpers.js)
//   const bytes = await unlessOvertaken(readFileBytes(path, stillLatest), stillLatest);
//   if (!stillLatest()) return;                  // another open came after
//
// `stillLatest()` answers whether no later open has begun; its `signal` is an
// AbortSignal that the next `begin()` aborts, so what a load started can be
// ended right then.
export function latestRequests() {
  let latest = null;
  return function begin() {
    latest?.abort();
    const controller = new AbortController();
    latest = controller;
    const stillLatest = () => latest === controller;
    stillLatest.signal = controller.signal;
    return stillLatest;
  };
}
