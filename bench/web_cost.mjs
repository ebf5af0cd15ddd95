// web_cost.mjs - what the page costs while -on plays, against a bare page
// that does only what any such page must: wake 100 times a second and put
// a 640x400 image on a canvas 60 times a second, 30% of its rows changed.
// Both in Debian's chromium, one after the other, several rounds in one run:
// the CPU time of the page's renderer process and of the GPU process
// (chromium's own count, SystemInfo.getProcessInfo), per second. The page
// at two sizes: 700x700, where the screen is a fraction drawn by area, and
// 1000x1000, where it is at scale 1. -on changes more than that, 54% of the
// rows a frame (a -file run far less), so the bare page is also measured
// changing as many rows as -on does: what the browser itself takes for a
// canvas that changes that much.
//
//   node bench/web_cost.mjs build-web/quelvorn.html [ROUNDS]
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const require = createRequire(new URL("../web/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");
const pageFile = resolve(process.argv[2] || "build-web/quelvorn.html");
const rounds = Number(process.argv[3] || 4);
const seconds = 8;

const bare = `<!DOCTYPE html><meta charset="utf-8"><body style="margin:0;background:#000">
<canvas id="c" width="640" height="400" style="image-rendering:pixelated"></canvas>
<script>
  const ctx = c.getContext("2d"), img = ctx.createImageData(640, 400);
  let n = 0;
  setInterval(() => { n++; }, 10);  // the program's 10 ms tick
  const rows = +location.search.slice(1) || 120;
  function frame() {
    // 30% of the rows change (or ?ROWS), a band that moves down.
    const first = (n * 7) % (400 - rows);
    for (let y = first; y < first + rows; ++y)
      for (let x = 0; x < 640; ++x) {
        const i = (y * 640 + x) * 4;
        img.data[i] = (x + n) & 255, img.data[i + 1] = y & 255, img.data[i + 2] = n & 255, img.data[i + 3] = 255;
      }
    ctx.putImageData(img, 0, 0);
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
</script>`;

const server = createServer((req, res) => {
  if (req.url.startsWith("/bare")) {
    res.writeHead(200, { "content-type": "text/html" });
    return res.end(bare);
  }
  res.writeHead(200, { "content-type": "text/html" });
  res.end(readFileSync(pageFile));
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

// The CPU per second of one page over `seconds`, once it is going.
async function measure(url, start, size = 700) {
  const page = await browser.newPage();
  await page.setViewport({ width: size, height: size });
  await page.goto(url);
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

// A run that plays for a minute without a new start: the page's steady cost.
const long = async (page) => {
  await page.waitForFunction(() => window.quelvorn && window.quelvorn.fit);
  await page.evaluate(() => {
    const pattern = "0 -70 -180 -113\n1 -80 -80 -80\n2 -70 -180 -113\n3 -80 -80 -80\n";
    window.quelvorn.run(["-file", "long.txt", "-interval", "2000"], { "long.txt": pattern });
  });
};

const results = { "-on, run after run": [], "a 60 s -file run": [], "-on, at scale 1": [], "-file, at scale 1": [],
                  "the bare page": [], "bare, rows as -on": [] };
for (let r = 0; r < rounds; ++r) {
  results["-on, run after run"].push(await measure(`${base}/quelvorn.html`, playing));
  results["a 60 s -file run"].push(await measure(`${base}/quelvorn.html`, long));
  results["-on, at scale 1"].push(await measure(`${base}/quelvorn.html`, playing, 1000));
  results["-file, at scale 1"].push(await measure(`${base}/quelvorn.html`, long, 1000));
  results["the bare page"].push(await measure(`${base}/bare`));
  results["bare, rows as -on"].push(await measure(`${base}/bare?216`));
}
await browser.close();
server.close();

const mean = (list, key) => list.reduce((t, m) => t + m[key], 0) / list.length;
const pct = (v) => (100 * v).toFixed(1) + "%";
const total = (list) => mean(list, "renderer") + mean(list, "gpu");
const bareTotal = total(results["the bare page"]);
// Each round's own ratio as well: the machine's load drifts between rounds
// more than between the pages of one round.
const ratios = (list) =>
  list.map((m, r) => (m.renderer + m.gpu) / (results["the bare page"][r].renderer + results["the bare page"][r].gpu))
    .sort((a, b) => a - b);
for (const [name, list] of Object.entries(results)) {
  const each = ratios(list);
  console.log(`${name.padEnd(20)} renderer ${pct(mean(list, "renderer"))} of a core, GPU process ` +
              `${pct(mean(list, "gpu"))}: ${(total(list) / bareTotal).toFixed(2)}x the bare page ` +
              `(means of ${list.length} rounds of ${seconds} s; round by round ` +
              `${each[0].toFixed(2)}-${each[each.length - 1].toFixed(2)}x)`);
}
