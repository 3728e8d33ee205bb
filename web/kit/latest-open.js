// Opens overlap: a large file may still be loading when the user picks or
// drops another. The one asked for last takes the view, whatever order the
// loads end in; an overtaken open releases what it loaded and changes nothing.
//
//   const beginOpen = latestRequests();          // one per tool
//   const stillLatest = beginOpen();             // at the pick or drop
//   const loaded = await load(path);
//   if (!stillLatest()) return release(loaded);  // another open came after
export function latestRequests() {
  let latest = 0;
  return function begin() {
    latest += 1;
    const ticket = latest;
    return () => ticket === latest;
  };
}
