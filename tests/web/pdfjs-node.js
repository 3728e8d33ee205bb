// What PDF.js 6 takes from the browsers it targets (WebKitGTK has them) and
// this Node.js lacks, for tests that run PDF.js itself here. Each only where
// it is missing, so a newer Node.js runs PDF.js as it is.
const iteratorPrototype = Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()));
if (typeof globalThis.Iterator !== "function") {
  function Iterator() {}
  Iterator.prototype = iteratorPrototype;
  Iterator.from = (iterable) => iterable[Symbol.iterator]();
  globalThis.Iterator = Iterator;
}
const helpers = {
  *map(f) {
    let i = 0;
    for (const v of this) yield f(v, i++);
  },
  *filter(f) {
    let i = 0;
    for (const v of this) if (f(v, i++)) yield v;
  },
  *flatMap(f) {
    let i = 0;
    for (const v of this) yield* f(v, i++);
  },
  *take(n) {
    if (n <= 0) return;
    for (const v of this) {
      yield v;
      if (--n <= 0) return;
    }
  },
  *drop(n) {
    for (const v of this) if (n-- <= 0) yield v;
  },
  some(f) {
    let i = 0;
    for (const v of this) if (f(v, i++)) return true;
    return false;
  },
  every(f) {
    let i = 0;
    for (const v of this) if (!f(v, i++)) return false;
    return true;
  },
  find(f) {
    let i = 0;
    for (const v of this) if (f(v, i++)) return v;
    return undefined;
  },
  forEach(f) {
    let i = 0;
    for (const v of this) f(v, i++);
  },
  reduce(f, ...initial) {
    let i = 0;
    let acc = initial.length ? initial[0] : undefined;
    let first = !initial.length;
    for (const v of this) {
      acc = first ? v : f(acc, v, i);
      first = false;
      i++;
    }
    return acc;
  },
  toArray() {
    return [...this];
  },
};
for (const [name, f] of Object.entries(helpers)) {
  if (!(name in iteratorPrototype)) Object.defineProperty(iteratorPrototype, name, { value: f, writable: true, configurable: true });
}
Promise.withResolvers ??= function () {
  let resolve, reject;
  const promise = new Promise((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
};
Promise.try ??= (f, ...args) => new Promise((resolve) => resolve(f(...args)));
for (const Kind of [Map, WeakMap]) {
  Kind.prototype.getOrInsertComputed ??= function (key, compute) {
    if (!this.has(key)) this.set(key, compute(key));
    return this.get(key);
  };
  Kind.prototype.getOrInsert ??= function (key, value) {
    if (!this.has(key)) this.set(key, value);
    return this.get(key);
  };
}
Math.sumPrecise ??= (values) => {
  let sum = 0;
  for (const v of values) sum += v;
  return sum;
};
Uint8Array.prototype.toHex ??= function () {
  return Array.from(this, (b) => b.toString(16).padStart(2, "0")).join("");
};
Uint8Array.prototype.toBase64 ??= function () {
  return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString("base64");
};
Uint8Array.fromBase64 ??= (text) => new Uint8Array(Buffer.from(text, "base64"));
