// The web page in a real headless browser (Debian's chromium through
// puppeteer-core), served on 127.0.0.1 and once opened from file://. Every
// screen is compared pixel for pixel with the native headless capture of
// the same moment, made by the native binary.
//
//   QUELVORN_WEB=build-web/quelvorn.html QUELVORN_BIN=build/quelvorn node --test web/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { closeSync, mkdtempSync, openSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";

const page_file = resolve(process.env.QUELVORN_WEB || "build-web/quelvorn.html");
const native = resolve(process.env.QUELVORN_BIN || "build/quelvorn");
const nativeSweep = resolve(process.env.QUELVORN_SWEEP || "build/quelvorn_sweep");
const webSweep = resolve(page_file, "../quelvorn_sweep.js");
const examples = resolve(new URL("../examples", import.meta.url).pathname);
const dir = mkdtempSync(join(tmpdir(), "quelvorn-web-"));

let browser, server, base;
const sockets = new Set();

before(async () => {
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    try {
      const body = path === "/quelvorn.html" ? readFileSync(page_file) : readFileSync(join(dir, path.slice(1)));
      res.writeHead(200, { "content-type": path.endsWith(".html") ? "text/html" : "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--no-sandbox",
           "--allow-file-access-from-files"],
  });
});

after(async () => {
  await browser?.close();
  for (const s of sockets) s.destroy();
  await new Promise((ok) => server.close(ok));
});

// A run of the native binary, headless, with a script; its captures.
function nativeRun(args, script) {
  const input = join(dir, `in-${Math.random().toString(36).slice(2)}.txt`);
  writeFileSync(input, script);
  return execFileSync(native, [...args, "--headless", "--input", input], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
}

async function open(hash = "", url = `${base}/quelvorn.html`) {
  const page = await browser.newPage();
  await page.setViewport({ width: 700, height: 700 });
  await page.goto(url + hash);
  return page;
}

// The canvas's pixels and a native capture's, as RGB, compared in the page.
async function sameAsCapture(page, capture) {
  return page.evaluate(async (name) => {
    const canvas = document.getElementById("screen");
    const shown = canvas.getContext("2d").getImageData(0, 0, 640, 400).data;
    const img = await createImageBitmap(await (await fetch("/" + name)).blob());
    const c = new OffscreenCanvas(640, 400);
    const x = c.getContext("2d");
    x.drawImage(img, 0, 0);
    const want = x.getImageData(0, 0, 640, 400).data;
    let differ = 0;
    for (let i = 0; i < want.length; i += 4)
      if (want[i] !== shown[i] || want[i + 1] !== shown[i + 1] || want[i + 2] !== shown[i + 2]) ++differ;
    return differ;
  }, capture);
}

const waitFor = (page, fn, ...args) => page.waitForFunction(fn, { timeout: 20000 }, ...args);

test("the page is one file of at most 1.5 MB", () => {
  assert.ok(statSync(page_file).size <= 1.5e6, `${statSync(page_file).size} bytes`);
  assert.doesNotMatch(readFileSync(page_file, "utf8"), /<script[^>]+src=/);
});

test("no arguments: the usage text, byte for byte the native UTF-8 output", async () => {
  const want = execFileSync(native, [], { env: { ...process.env, LC_ALL: "C.UTF-8" } }).toString("utf8");
  const page = await open();
  const status = await page.evaluate(() => window.quelvorn.run([]));
  assert.equal(status, 0);
  assert.equal(await page.evaluate(() => window.quelvorn.stdout), want);
  await page.close();
});

test("-on -wait from the URL: waits for a key, plays in 4.00 s, shows the native final screen", async () => {
  nativeRun(["-on", "-wait", "--capture", `450:${join(dir, "on-final.png")}`], "10 key\n500 key\n");
  const page = await open("#-on%20-wait");
  await waitFor(page, () => window.quelvorn.stdout.includes("Initializing") && window.quelvorn.tick > 20);
  assert.equal(await page.evaluate(() => window.quelvorn.exitStatus), null, "it did not wait for the key");
  await page.keyboard.press("a");
  // The player starts its tick and finishes 400 ticks later, waiting again.
  await waitFor(page, () => window.quelvorn.text[2] && window.quelvorn.text[2].includes("+4:0"));
  await new Promise((ok) => setTimeout(ok, 300));
  const times = await page.evaluate(() => window.quelvorn.tickTimes);
  const started = times.findIndex((t, i) => i > 0 && t !== null && t !== undefined);
  assert.equal(await sameAsCapture(page, "on-final.png"), 0);
  await page.keyboard.press("a");
  assert.equal(await waitFor(page, () => window.quelvorn.exitStatus !== null).then(() => page.evaluate(() => window.quelvorn.exitStatus)), 0);
  // The page's own tick timestamps: 400 ticks of 10 ms, within 1%.
  const ticks = await page.evaluate(() => window.quelvorn.tickTimes);
  const t0 = ticks.findIndex((t) => t !== undefined && t !== null);
  const span = ticks[t0 + 400] - ticks[t0];
  assert.ok(Math.abs(span - 4000) <= 40, `400 ticks took ${span} ms`);
  assert.ok(started >= 0);
  await page.close();
});

test("-sync: SHIFT held through the keyboard brings up the peak line; a blur lets it go", async () => {
  const page = await open();
  await page.evaluate(() => { window.run = window.quelvorn.run(["-sync"]); });
  await waitFor(page, () => window.quelvorn.tick > 5);
  await page.keyboard.down("Shift");
  await waitFor(page, () => (window.quelvorn.text[1] || "").includes("peak:"));
  // Held, the rate rises (about 1% a second); lost focus while SHIFT is down
  // counts as SHIFT up, and it rises no more.
  const rate = () => parseFloat((window.quelvorn.text[2] || "").slice(69));
  await new Promise((ok) => setTimeout(ok, 800));
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  const r0 = await page.evaluate(rate);
  assert.ok(r0 >= 0.5, `the rate is ${r0} after SHIFT was held`);
  await new Promise((ok) => setTimeout(ok, 600));
  assert.ok((await page.evaluate(rate)) <= r0, "the rate still rises after the blur");
  await page.keyboard.up("Shift");
  await page.keyboard.press("q");
  assert.equal(await page.evaluate(() => window.run), 0);
  await page.close();
});

test("-file with each example through window.quelvorn.run; an unusable file gives status 1", async () => {
  const page = await open();
  for (const name of ["drift.txt", "spin.txt", "chase.txt"]) {
    const text = readFileSync(join(examples, name), "utf8");
    nativeRun(["-file", join(examples, name), "--capture", `end:${join(dir, name + ".png")}`], "");
    const status = await page.evaluate((n, t) => window.quelvorn.run(["-file", n], { [n]: t }), name, text);
    assert.equal(status, 0, name);
    assert.equal(await sameAsCapture(page, name + ".png"), 0, name);
  }
  // The README's picture of the page.
  if (process.env.QUELVORN_SCREENSHOT) await page.screenshot({ path: process.env.QUELVORN_SCREENSHOT });
  const status = await page.evaluate(() => window.quelvorn.run(["-file", "bad.txt"], { "bad.txt": "only 1\n" }));
  assert.equal(status, 1);
  assert.match(await page.evaluate(() => window.quelvorn.stdout), /cannot open file 'bad.txt'/);
  await page.close();
});

test("opened from file://: the page runs without a server", async () => {
  const page = await open("", "file://" + page_file);
  assert.equal(await page.evaluate(() => window.quelvorn.run(["-off"])), 0);
  await page.close();
});

test("the bank images and 100,000 pixel positions: the wasm build's equal the native build's", () => {
  const want = execFileSync(nativeSweep, { maxBuffer: 1 << 28 }).toString();
  // Into a file: node ends the wasm's process before a pipe has taken all.
  const out = join(dir, "sweep.txt");
  const fd = openSync(out, "w");
  execFileSync(process.execPath, ["--no-experimental-fetch", webSweep], { stdio: ["ignore", fd, "inherit"] });
  closeSync(fd);
  const got = readFileSync(out, "utf8");
  assert.ok(want.split("\n").length > 100000);
  assert.equal(got, want);
});
