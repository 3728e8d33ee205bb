// The timeline of one opening in the window, taken from outside the product:
// the page's workers are wrapped before the tool starts them, so the requests
// the page sends them and their answers are seen as they pass (the count's
// pieces, the renderers' documents and pages, the ranges they ask for), and
// the web process's resident size is sampled meanwhile. The product itself
// carries no instrumentation.
//
//   await installTimeline(app);                 // before openTool
//   const memory = sampleMemory(app);           // every 200 ms from now on
//   ... drop, wait ...
//   const timeline = await readTimeline(app, memory.stop(), dropAt, marks);
//   printTimeline("Organize", timeline);

import { fmt } from "../window-metrics.mjs";
import { webRssKiB } from "../window-metrics.mjs";

// Wraps Worker so that every worker the page starts from now on reports its
// traffic: per request op, the page time of the first request sent and of the
// first answer, and for renderPageImage, the first page's. Bytes asked for by
// the renderers are summed.
const install = `
  if (window.__openTimeline) return true;
  const timeline = (window.__openTimeline = { first: {}, counts: {}, rangeBytes: 0, workers: 0 });
  const at = (key) => { timeline.first[key] ??= performance.now(); };
  const count = (key, n = 1) => { timeline.counts[key] = (timeline.counts[key] ?? 0) + n; };
  const Native = window.Worker;
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      timeline.workers += 1;
      const worker = timeline.workers;
      const sent = new Map();
      this.__sent = sent;
      this.addEventListener("message", ({ data }) => {
        if (!data || typeof data !== "object") return;
        if ("ask" in data && data.op === "readRange") {
          at("first range asked");
          count("ranges asked");
          timeline.rangeBytes += data.args.end - data.args.begin;
          return;
        }
        if (!("id" in data) || !sent.has(data.id)) return;
        const { op, index, sentAt } = sent.get(data.id);
        sent.delete(data.id);
        count(op + " ms", performance.now() - sentAt);
        at(op + " answered");
        if (op === "renderPageImage" && index === 0) at("page 1 rendered");
        if (op === "renderPageImage") count("pages rendered");
        if ("error" in data) at(op + " failed");
      });
    }
    postMessage(message, transfer) {
      if (message && typeof message === "object" && "op" in message && "id" in message && this.__sent) {
        const index = message.op === "renderPageImage" ? message.args?.index : undefined;
        this.__sent.set(message.id, { op: message.op, index, sentAt: performance.now() });
        at(message.op + " sent");
        if (index === 0) at("page 1 started");
      }
      return super.postMessage(message, transfer);
    }
  };
  return true;`;

export function installTimeline(app) {
  return app.script(install);
}

// The web process's resident size every `everyMs`, as [epoch ms, KiB].
export function sampleMemory(app, everyMs = 200) {
  const samples = [];
  const take = () => samples.push([Date.now(), webRssKiB(app)]);
  take();
  const timer = setInterval(take, everyMs);
  return {
    stop() {
      clearInterval(timer);
      take();
      return samples;
    },
  };
}

// The events of the opening in ms from `dropAt` (a page time), with the web
// process's resident size at each; `marks` adds the caller's own page-time
// events ({ "cards shown": t, … }). Also the peak of the samples and the
// resident size each second.
export async function readTimeline(app, samples, dropAt, marks = {}) {
  const page = await app.script("return { origin: performance.timeOrigin, timeline: window.__openTimeline }");
  const toEpoch = (t) => page.origin + t;
  const rssAt = (epoch) => {
    let best = samples[0];
    for (const sample of samples) if (sample[0] <= epoch) best = sample;
    return best?.[1] ?? NaN;
  };
  const named = { ...page.timeline.first, ...marks };
  const events = Object.entries(named)
    .filter(([, t]) => Number.isFinite(t))
    .map(([name, t]) => ({ name, ms: t - dropAt, rssKiB: rssAt(toEpoch(t)) }))
    .sort((a, b) => a.ms - b.ms);
  const dropEpoch = toEpoch(dropAt);
  const perSecond = [];
  for (const [epoch, kib] of samples) {
    const second = Math.floor((epoch - dropEpoch) / 1000);
    if (second >= 0 && perSecond[second] === undefined) perSecond[second] = kib;
  }
  const peak = samples.reduce((best, s) => (s[1] > best[1] ? s : best), samples[0]);
  return {
    events,
    counts: page.timeline.counts,
    rangeMB: page.timeline.rangeBytes / 1048576,
    peakKiB: peak[1],
    peakMs: peak[0] - dropEpoch,
    perSecond,
  };
}

export function printTimeline(title, { events, counts, rangeMB, peakKiB, peakMs, perSecond }) {
  console.log(`${title}: timeline from the drop (web process resident size at each)`);
  for (const { name, ms, rssKiB } of events) console.log(`  ${fmt.s(ms).padStart(8)}  ${fmt.mb(rssKiB).padStart(8)}  ${name}`);
  console.log(`  sampled peak ${fmt.mb(peakKiB)} at ${fmt.s(peakMs)}; ${rangeMB.toFixed(0)} MB asked in ${counts["ranges asked"] ?? 0} ranges; ${counts["pages rendered"] ?? 0} pages rendered`);
  const busy = Object.entries(counts).filter(([key]) => key.endsWith(" ms")).map(([key, ms]) => `${key.slice(0, -3)} ${fmt.s(ms)}`);
  console.log(`  time in each request, summed over the workers: ${busy.join(", ")}`);
  const seconds = perSecond.map((kib, s) => (kib === undefined ? null : `${s}s ${(kib / 1024).toFixed(0)}`)).filter(Boolean);
  console.log(`  resident MB each second: ${seconds.slice(0, 40).join(", ")}`);
}
