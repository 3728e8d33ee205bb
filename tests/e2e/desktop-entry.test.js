// The desktop entry that `make install` writes, for a prefix whose path has a
// space in it: it must validate, and a desktop must be able to launch it.
// The test build is installed (`cmake --install --component update-test`,
// what `make install` runs after building), so the launched copy looks for
// updates only on 127.0.0.1.

import { test } from "./bounded-test.js";
import assert from "node:assert/strict";
import { execFile, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { appEnv, buildDir, killProcessesOf, makeHome, processRunning, removeHome, waitFor } from "./harness.js";

const run = promisify(execFile);
const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const skip = has("desktop-file-validate") && has("gio") ? false : "needs desktop-file-validate and gio (scripts/install-deps.sh)";

test("the entry of a prefix with a space validates and launches the application", { skip }, async () => {
  const root = mkdtempSync(path.join(os.tmpdir(), "vellomar-entry-"));
  const prefix = path.join(root, "my apps");
  const home = makeHome();
  try {
    await run("cmake", ["--install", buildDir(), "--component", "update-test", "--prefix", prefix]);
    const entry = path.join(prefix, "share/applications/com.vellomar.desktop.desktop");
    const text = readFileSync(entry, "utf8");
    assert.ok(text.includes(`\nExec="${prefix}/bin/vellomar"\n`), text);
    assert.ok(text.includes(`\nTryExec=${prefix}/bin/vellomar\n`), text);

    const validated = spawnSync("desktop-file-validate", [entry], { encoding: "utf8" });
    assert.equal(validated.status, 0, validated.stdout + validated.stderr);
    assert.equal(validated.stdout + validated.stderr, "");

    // Launched as a desktop launches it: the installed version's executable runs.
    const version = readlinkSync(path.join(prefix, "lib/vellomar/current"));
    const exe = realpathSync(path.join(prefix, "lib/vellomar", version, "vellomar"));
    const launcher = spawn("gio", ["launch", entry], { env: appEnv(home), stdio: "ignore" });
    const launched = new Promise((resolve) => launcher.once("exit", resolve));
    await waitFor(async () => processRunning(home, exe) !== undefined, "the application started from its desktop entry", 60000);
    assert.equal(await launched, 0);
  } finally {
    await killProcessesOf(home, 0);
    removeHome(home);
    rmSync(root, { recursive: true, force: true });
  }
});
