// node:test with a time bound on every test and hook, so a stuck WebDriver
// call fails the test it is in, by name, and the file goes on with the next.
// The end-to-end files import test, describe and the hooks from here.
//
// The bound is E2E_TEST_TIMEOUT seconds (scripts/run-e2e.sh sets it; 300
// unless given); a test or hook that names its own timeout keeps it.
// scripts/run-e2e.sh also bounds each file and the whole run.

import * as nodeTest from "node:test";

export const testTimeoutMs = Number(process.env.E2E_TEST_TIMEOUT ?? 300) * 1000;

// test(name?, options?, fn?) as node:test has it, the bound added to the options.
function bounded(define) {
  return (...args) => {
    const at = args.findIndex((a) => a !== null && typeof a === "object");
    if (at === -1) args.splice(typeof args[0] === "function" ? 0 : 1, 0, { timeout: testTimeoutMs });
    else args[at] = { timeout: testTimeoutMs, ...args[at] };
    return define(...args);
  };
}

// before(fn, options?) and the other hooks.
function boundedHook(define) {
  return (fn, options = {}) => define(fn, { timeout: testTimeoutMs, ...options });
}

export const test = bounded(nodeTest.test);
export const it = test;
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);
// A suite has no bound of its own (its tests have theirs); the file has one.
export const describe = nodeTest.describe;
