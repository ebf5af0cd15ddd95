// web_cost.mjs - what the page costs while -on plays, against a bare page
// that does only what showing -on needs, both in Debian's chromium in one
// run, round after round: the CPU time of the renderer process and of the
// GPU process (chromium's own count, SystemInfo.getProcessInfo), per second.
//
// The bare page is an opaque canvas of the page's own size and place (the
// page laid out first, its canvas measured) whose every animation frame
// changes exactly the rows -on changes in that frame and puts only their
// band: the rows, and the columns, that change from one tick to the next,
// counted from consecutive native captures of -on (--capture at every
// tick), for the ticks the frame covers; at a fraction, the fraction's rows
// they reach. No timer: only the browser's frames. The page at scale 1
// (the visitor's choice of 1x) and at a fraction drawn by area (fill), in
// one view of 1000x800.
//
//   node bench/web_cost.mjs build-web/quelvorn.html build/quelvorn [ROUNDS]
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const require = createRequire(new URL("../web/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");
const { PNG } = require("pngjs");
const pageFile = resolve(process.argv[2] || "build-web/quelvorn.html");
const native = resolve(process.argv[3] || "build/quelvorn");
const rounds = Number(process.argv[4] || 4);
const seconds = 8;
const view = { width: 1000, height: 800 };

// What -on changes from one tick to the next: for each tick, the picture
// rows that differ from the tick before, and the columns they span.
function changesOfOn() {
  const dir = mkdtempSync(join(tmpdir(), "quelvorn-cost-"));
  const args = ["-on", "--headless"];
  for (let t = 0; t <= 400; ++t) args.push("--capture", `${t}:${join(dir, t + ".png")}`);
  spawnSync(native, args, { env: { ...process.env, LC_ALL: "C.UTF-8" } });
  const changes = [];
  let before = null;
  for (let t = 0; ; ++t) {
    let now;
    try {
      now = PNG.sync.read(readFileSync(join(dir, t + ".png"))).data;
    } catch {
      break;
    }
    const rows = [];
    let x0 = 640, x1 = 0;
    if (before)
      for (let y = 0; y < 400; ++y) {
        let first = -1, last = -1;
        for (let x = 0, i = y * 2560; x < 640; ++x, i += 4)
          if (now[i] !== before[i] || now[i + 1] !== before[i + 1] || now[i + 2] !== before[i + 2]) {
            if (first < 0) first = x;
            last = x;
          }
        if (first >= 0) rows.push(y), (x0 = Math.min(x0, first)), (x1 = Math.max(x1, last + 1));
      }
    changes.push({ rows, x0, x1 });
    before = now;
  }
  rmSync(dir, { recursive: true, force: true });
  if (changes.length < 300) throw new Error(`${native}: only ${changes.length} captures of -on`);
  return changes;
}
const changes = changesOfOn();

// The bare page: told the page's canvas and -on's changes, it draws them
// frame by frame, the ticks since its first frame, round and round.
const bare = `<!DOCTYPE html><meta charset="utf-8"><body style="margin:0;background:#000">
<canvas id="c" style="position:absolute;image-rendering:pixelated"></canvas>
<script>
  const { canvas: g, changes } = window.BENCH;
  const c = document.getElementById("c");
  c.width = g.bufW, c.height = g.bufH;
  Object.assign(c.style, { left: g.left + "px", top: g.top + "px", width: g.width + "px", height: g.height + "px" });
  const ctx = c.getContext("2d", { alpha: false }), img = ctx.createImageData(g.bufW, g.bufH);
  // Picture rows to the canvas's: at scale 1 on one device pixel to a CSS
  // pixel the same; otherwise the rows of the fit they reach.
  const down = (y0, y1) => [Math.floor((y0 * g.fitH) / 400), Math.ceil((y1 * g.fitH) / 400)];
  const across = (x0, x1) => [Math.floor((x0 * g.fitW) / 640), Math.ceil((x1 * g.fitW) / 640)];
  let start = null, shown = 0, n = 0;
  function frame(now) {
    start ??= now;
    const tick = Math.floor((now - start) / 10);
    const rows = new Set();
    let x0 = 640, x1 = 0;
    for (let t = shown + 1; t <= tick; ++t) {
      const ch = changes[t % changes.length];
      for (const y of ch.rows) rows.add(y);
      if (ch.rows.length) x0 = Math.min(x0, ch.x0), x1 = Math.max(x1, ch.x1);
    }
    shown = tick;
    if (rows.size) {
      ++n;
      let top = g.bufH, bottom = 0;
      const [left, right] = across(x0, x1);
      for (const y of rows) {
        const [r0, r1] = down(y, y + 1);
        top = Math.min(top, r0), bottom = Math.max(bottom, r1);
        for (let r = r0; r < r1; ++r)
          for (let x = left, i = (r * g.bufW + left) * 4; x < right; ++x, i += 4)
            img.data[i] = (x + n) & 255, img.data[i + 1] = r & 255, img.data[i + 2] = n & 255, img.data[i + 3] = 255;
      }
      ctx.putImageData(img, 0, 0, left, top, right - left, bottom - top);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
</script>`;

const server = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end(req.url.startsWith("/bare") ? bare : readFileSync(pageFile));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `http://127.0.0.1:${server.address().port}`;
const args = ["--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--disable-dev-shm-usage"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: process.env.QUELVORN_CHROMIUM || "/usr/bin/chromium",
                                         headless: true, args });
const cdp = await browser.target().createCDPSession();

async function cpu() {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  const sum = (type) => processInfo.filter((p) => p.type === type).reduce((t, p) => t + p.cpuTime, 0);
  return { renderer: sum("renderer"), gpu: sum("GPU") };
}

// A new page with the visitor's choice of scale (as the page keeps it).
async function newPage(url, scale, bench) {
  const page = await browser.newPage();
  await page.setViewport(view);
  await page.evaluateOnNewDocument((s, b) => {
    try { localStorage.setItem("quelvorn.scale", s); } catch {}
    window.BENCH = b;
  }, scale, bench);
  await page.goto(url);
  return page;
}

// The page's canvas at a scale: where it is and its size, as the bare page takes them.
async function canvasOf(scale) {
  const page = await newPage(`${base}/quelvorn.html`, scale, null);
  await page.waitForFunction(() => window.quelvorn && window.quelvorn.showing);
  const g = await page.evaluate(() => {
    const c = document.getElementById("screen"), r = c.getBoundingClientRect(), f = window.quelvorn.fit;
    return { left: r.left, top: r.top, width: r.width, height: r.height, bufW: c.width, bufH: c.height,
             fitW: f.width, fitH: f.height, scale: f.scale };
  });
  await page.close();
  return g;
}

// The CPU per second of one page over `seconds`, once it is going.
async function measure(url, scale, bench, start) {
  const page = await newPage(url, scale, bench);
  if (start) await start(page);
  await new Promise((ok) => setTimeout(ok, 1000));
  const a = await cpu();
  await new Promise((ok) => setTimeout(ok, seconds * 1000));
  const b = await cpu();
  await page.close();
  return { renderer: (b.renderer - a.renderer) / seconds, gpu: (b.gpu - a.gpu) / seconds };
}

// -on over and over: each run plays 4 s, the next starts at once.
const playing = async (page) => {
  await page.waitForFunction(() => window.quelvorn && window.quelvorn.fit);
  await page.evaluate(() => {
    const again = () => window.quelvorn.run(["-on"]).then(again);
    again();
  });
};

const cases = [
  { name: "at scale 1", scale: "1" },
  { name: "at a fraction (fill)", scale: "fill" },
];
for (const c of cases) {
  c.canvas = await canvasOf(c.scale);
  c.page = [], c.bare = [];
  if (c.scale === "1" ? c.canvas.scale !== 1 : c.canvas.scale !== 0)
    throw new Error(`${c.name}: the page's fit is ${JSON.stringify(c.canvas)}`);
}
// -on's rows a frame at 60 frames a second, as the bare page changes them.
const perFrame = [];
for (let f = 1; f * 10 / 6 < changes.length; ++f) {
  const rows = new Set();
  for (let t = Math.floor(((f - 1) * 10) / 6) + 1; t <= Math.floor((f * 10) / 6); ++t) for (const y of changes[t].rows) rows.add(y);
  perFrame.push(rows.size);
}
console.log(`-on changes ${(perFrame.reduce((a, b) => a + b, 0) / perFrame.length).toFixed(0)} of 400 rows a frame ` +
            `on average (at 60 frames a second, ${perFrame.filter((n) => n > 0).length} of ${perFrame.length} frames change any)`);
for (let r = 0; r < rounds; ++r)
  for (const c of cases) {
    c.page.push(await measure(`${base}/quelvorn.html`, c.scale, null, playing));
    c.bare.push(await measure(`${base}/bare`, c.scale, { canvas: c.canvas, changes }));
  }
await browser.close();
server.close();

const mean = (list, key) => list.reduce((t, m) => t + m[key], 0) / list.length;
const pct = (v) => (100 * v).toFixed(1) + "%";
const total = (m) => m.renderer + m.gpu;
for (const c of cases) {
  // Each round's own ratio: the machine's load drifts between rounds more
  // than between the two pages of one round.
  const each = c.page.map((m, r) => total(m) / total(c.bare[r])).sort((a, b) => a - b);
  const ratio = (mean(c.page, "renderer") + mean(c.page, "gpu")) / (mean(c.bare, "renderer") + mean(c.bare, "gpu"));
  console.log(`-on ${c.name} (${c.canvas.fitW}x${c.canvas.fitH}): the page renderer ${pct(mean(c.page, "renderer"))} of a core, ` +
              `GPU process ${pct(mean(c.page, "gpu"))}; the bare page ${pct(mean(c.bare, "renderer"))} and ` +
              `${pct(mean(c.bare, "gpu"))}: ${ratio.toFixed(2)}x the bare page (${rounds} rounds of ${seconds} s; round by round ` +
              `${each.map((v) => v.toFixed(2)).join(", ")}: ${each[0].toFixed(2)}-${each[each.length - 1].toFixed(2)}x)`);
}
