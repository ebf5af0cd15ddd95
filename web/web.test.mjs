// The web page in a real headless browser (Debian's chromium or Firefox
// ESR, through puppeteer-core: CDP for chromium, WebDriver BiDi for
// Firefox), served on 127.0.0.1 and once opened from file://, used as a
// visitor uses it: clicks, keys, touches (chromium's emulation only), the
// address, downloads; and through window.quelvorn. Every screen is compared
// pixel for pixel with the native headless capture of the same moment, made
// by the native binary, and every download read back.
//
//   QUELVORN_BROWSER=chromium|firefox QUELVORN_WEB=build-web/quelvorn.html \
//     QUELVORN_BIN=build/quelvorn node --test web/
import { test as nodeTest, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { PNG } from "pngjs";
import puppeteer from "puppeteer-core";

const page_file = resolve(process.env.QUELVORN_WEB || "build-web/quelvorn.html");
const native = resolve(process.env.QUELVORN_BIN || "build/quelvorn");
const nativeSweep = resolve(process.env.QUELVORN_SWEEP || "build/quelvorn_sweep");
const webSweep = resolve(page_file, "../quelvorn_sweep.js");
const examples = resolve(new URL("../examples", import.meta.url).pathname);
const dir = mkdtempSync(join(tmpdir(), "quelvorn-web-"));
const browserName = process.env.QUELVORN_BROWSER || "chromium";
const firefox = browserName === "firefox";
if (!["chromium", "firefox"].includes(browserName)) throw new Error(`QUELVORN_BROWSER: chromium or firefox, not ${browserName}`);
// Where the browser saves what the page downloads.
const downloads = mkdtempSync(join(tmpdir(), `quelvorn-${browserName}-saved-`));
// Tests that need chromium's touch emulation, and those of no browser's
// (run once, with chromium's suite).
const touchOnly = { skip: firefox && "touch emulation is chromium's only" };
const once = { skip: firefox && "the same in every browser: run in chromium's suite" };
// QUELVORN_SHARD=K/N: this process runs every N-th test from the K-th, so
// that N processes share a browser's suite (the tests play in real time).
const [shard, shards] = (process.env.QUELVORN_SHARD || "0/1").split("/").map(Number);
let tests = 0;
function test(name, options, fn) {
  if (typeof options === "function") fn = options, options = {};
  const mine = tests++ % shards === shard;
  return nodeTest(name, mine ? options : { ...options, skip: `in shard ${(tests - 1) % shards} of ${shards}` }, fn);
}

let browser, server, base;
const sockets = new Set();
const requests = [];

before(async () => {
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    requests.push(path);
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
  if (firefox) {
    browser = await puppeteer.launch({
      browser: "firefox", executablePath: process.env.QUELVORN_FIREFOX || "/usr/bin/firefox-esr", headless: true,
      // Headless, its screen is 1366x768 unless told: full screen would be
      // smaller than the larger views the tests give the page.
      env: { ...process.env, MOZ_HEADLESS_WIDTH: "1920", MOZ_HEADLESS_HEIGHT: "1200" },
      extraPrefsFirefox: { "browser.download.dir": downloads, "browser.download.folderList": 2,
                           "browser.download.useDownloadDir": true },
    });
    return;
  }
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--allow-file-access-from-files"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // Scrollbars as a desktop has them, taking room: the layout must allow for them.
  browser = await puppeteer.launch({ executablePath: process.env.QUELVORN_CHROMIUM || "/usr/bin/chromium", headless: true,
                                     args, ignoreDefaultArgs: ["--hide-scrollbars"],
                                     downloadBehavior: { policy: "allow", downloadPath: downloads } });
});

after(async () => {
  await browser?.close();
  for (const s of sockets) s.destroy();
  await new Promise((ok) => server.close(ok));
});

// A run of the native binary, headless, with a script; its output.
function nativeRun(args, script = "") {
  const input = join(dir, `in-${Math.random().toString(36).slice(2)}.txt`);
  writeFileSync(input, script);
  return spawnSync(native, [...args, "--headless", "--input", input], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
}

const desktop = { width: 700, height: 700 };
async function open(hash = "", { url = `${base}/quelvorn.html`, viewport = desktop, before } = {}) {
  const page = await browser.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.setViewport(viewport);
  // A visitor new to the page: no choices kept from another test's, unless
  // the address asks to keep them.
  await page.evaluateOnNewDocument(() => {
    try { if (!location.search.includes("kept")) localStorage.clear(); } catch { /* no storage here */ }
  });
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(url + hash);
  await page.waitForFunction(() => window.quelvorn && window.quelvorn.fit, { timeout: 20000 });
  return page;
}

const waitFor = (page, fn, ...args) => page.waitForFunction(fn, { timeout: 20000 }, ...args);
const evaluate = (page, fn, ...args) => page.evaluate(fn, ...args);

// The program's picture in the page and a native capture's: the pixels
// that differ.
async function sameAsCapture(page, capture) {
  return page.evaluate(async (name) => {
    const shown = window.quelvorn.screenPixels();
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

// The view as the browser last painted it, after what the page drew last:
// two of its frames on (a screenshot may be taken of a frame painted before).
async function painted(page) {
  await evaluate(page, () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.screenshot({ encoding: "base64" });
}

// What the visitor sees: the screenshot's pixels where the page put the
// picture, against a native capture (or, with none named, the picture the
// page holds) placed by the fit. At a whole scale each pixel k wide, the
// rows as source_row takes them; at a fraction (`byArea`) brought to the
// fit's size by area, worked out here in exact numbers: each screen pixel
// the covered picture pixels' colours, weighted by how much of it each
// covers, rounded to the nearest level. The largest difference in a
// channel, and the screen pixels off at all. Both pictures are read by
// pngjs, here: the same reader for every browser.
async function shownAgainst(page, capture, byArea) {
  const shot = PNG.sync.read(Buffer.from(await painted(page), "base64"));
  const { fit, rect, own } = await evaluate(page, (mine) => {
    const r = document.getElementById("screen").getBoundingClientRect();
    let own = "";
    if (mine) {
      const b = window.quelvorn.screenPixels();
      for (let i = 0; i < b.length; i += 0x8000) own += String.fromCharCode(...b.subarray(i, i + 0x8000));
      own = btoa(own);
    }
    return { fit: window.quelvorn.fit, rect: { left: r.left, top: r.top }, own };
  }, !capture);
  const want = capture ? PNG.sync.read(readFileSync(join(dir, capture))).data : Buffer.from(own, "base64");
  const W = fit.width, H = fit.height;
  const expected = new Uint8Array(W * H * 3);
  if (byArea) {
    // The picture pixels an output pixel covers and by how much, in units
    // of 1/m of a picture pixel: n picture pixels onto m.
    const cover = (n, m) => Array.from({ length: m }, (_, i) => {
      const a = i * n, b = (i + 1) * n, parts = [];
      for (let p = Math.floor(a / m); p * m < b; ++p) parts.push([p, Math.min(b, (p + 1) * m) - Math.max(a, p * m)]);
      return parts;
    });
    const across = cover(640, W), down = cover(400, H), whole = 640 * 400;
    // Down the rows first, then across: the same exact sums, in integers.
    const column = new Float64Array(640 * 3);
    for (let y = 0; y < H; ++y) {
      column.fill(0);
      for (const [sy, wy] of down[y])
        for (let i = 0, j = sy * 2560; i < 1920; i += 3, j += 4)
          column[i] += wy * want[j], column[i + 1] += wy * want[j + 1], column[i + 2] += wy * want[j + 2];
      for (let x = 0, e = y * W * 3; x < W; ++x, e += 3) {
        let r = 0, g = 0, b = 0;
        for (const [sx, wx] of across[x]) r += wx * column[sx * 3], g += wx * column[sx * 3 + 1], b += wx * column[sx * 3 + 2];
        expected[e] = Math.floor((2 * r + whole) / (2 * whole));
        expected[e + 1] = Math.floor((2 * g + whole) / (2 * whole));
        expected[e + 2] = Math.floor((2 * b + whole) / (2 * whole));
      }
    }
  } else {
    for (let y = 0; y < H; ++y) {
      const sy = Math.floor(((2 * y + 1) * 400) / (2 * H));
      for (let x = 0; x < W; ++x)
        for (let ch = 0; ch < 3; ++ch) expected[(y * W + x) * 3 + ch] = want[(sy * 640 + Math.floor(x / fit.scale)) * 4 + ch];
    }
  }
  const compare = (left, top) => {
    let worst = 0, off = 0;
    for (let y = 0; y < H; ++y)
      for (let x = 0, s = ((top + y) * shot.width + left) * 4, e = y * W * 3; x < W; ++x, s += 4, e += 3) {
        const d = Math.max(Math.abs(shot.data[s] - expected[e]), Math.abs(shot.data[s + 1] - expected[e + 1]),
                           Math.abs(shot.data[s + 2] - expected[e + 2]));
        if (d) ++off, (worst = Math.max(worst, d));
      }
    return { worst, off };
  };
  // The browser rounds the canvas's place to a device pixel, which one of
  // the two nearest it is its own choice; the picture must be exact there.
  const near = (v) => [...new Set([Math.floor(v * fit.dpr + 1e-6), Math.ceil(v * fit.dpr - 1e-6)])];
  let best = null;
  for (const left of near(rect.left))
    for (const top of near(rect.top)) {
      const c = compare(left, top);
      if (!best || c.off < best.off) best = c;
    }
  return best;
}
// The three columns of the screenshot left and right of the screen, and
// the three rows above and below it, each "ring" where it is the focus
// ring's colour all along the screen's side, "black" where black, else
// "mixed".
async function ringBeside(page) {
  const shot = PNG.sync.read(Buffer.from(await painted(page), "base64"));
  const { r, dpr } = await evaluate(page, () => ({ r: document.getElementById("screen").getBoundingClientRect().toJSON(),
                                                   dpr: devicePixelRatio }));
  const top = Math.round(r.top * dpr), bottom = Math.round(r.bottom * dpr);
  const left = Math.round(r.left * dpr), right = Math.round(r.right * dpr);
  const kind = (x, y) => {
    const i = (y * shot.width + x) * 4, d = shot.data;
    return d[i] === 0x66 && d[i + 1] === 0xaa && d[i + 2] === 0xff ? "ring" : d[i] + d[i + 1] + d[i + 2] ? "mixed" : "black";
  };
  const line = (points) => {
    const kinds = new Set(points.map(([x, y]) => kind(x, y)));
    return kinds.size === 1 ? [...kinds][0] : "mixed";
  };
  const column = (x) => line(Array.from({ length: bottom - top }, (_, k) => [x, top + k]));
  const row = (y) => line(Array.from({ length: right - left }, (_, k) => [left + k, y]));
  return { left: [left - 3, left - 2, left - 1].map(column), right: [right, right + 1, right + 2].map(column),
           top: [top - 3, top - 2, top - 1].map(row), bottom: [bottom, bottom + 1, bottom + 2].map(row) };
}
const shownAsCapture = async (page, capture) => (await shownAgainst(page, capture, false)).off;
const shownByArea = (page, capture) => shownAgainst(page, capture, true);
// The screen as drawn at whatever fit the page took, against a capture (or
// the page's own picture): exact at a whole scale, within a level of the
// exact share by area at a fraction (the 16-bit weights round a few pixels
// the other way). Null when it is so, else what is off.
async function shownRight(page, capture) {
  const fit = await evaluate(page, () => window.quelvorn.fit);
  const got = await shownAgainst(page, capture, fit.scale === 0);
  const fine = fit.scale ? got.off === 0 : got.worst <= 1 && got.off < (fit.width * fit.height) * 0.03;
  return fine ? null : { ...got, fit };
}
// Where the screen and the controls are, as a visitor's eye finds them.
async function geometry(page) {
  return evaluate(page, () => {
    const r = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
    const fit = window.quelvorn.fit;
    return { screen: r("screen"), shift: r("shift"), side: r("side"), start: r("start"), mode: r("mode"),
             fit: { ...fit }, w: innerWidth, h: innerHeight, scrollW: document.documentElement.scrollWidth,
             scrollH: document.documentElement.scrollHeight, layout: fit.layout };
  });
}
// The native still of the page before a run: -on halfway.
function stillCapture() {
  const file = join(dir, "still150.png");
  nativeRun(["-on", "--max-ticks", "150", "--capture", `end:${file}`]);
  return "still150.png";
}

test("the page is one file of at most 1.5 MB, with its icon inside", once, () => {
  assert.ok(statSync(page_file).size <= 1.5e6, `${statSync(page_file).size} bytes`);
  const html = readFileSync(page_file, "utf8");
  assert.doesNotMatch(html, /<script[^>]+src=/);
  assert.match(html, /<link rel="icon" href="data:/);
});

test("the first view says what this is and what to do, and runs nothing", async () => {
  const page = await open();
  const view = await evaluate(page, () => ({
    heading: document.querySelector("h1")?.textContent,
    intro: document.getElementById("intro").textContent,
    status: document.getElementById("status").textContent,
    main: !!document.querySelector("main"),
    exitStatus: window.quelvorn.exitStatus,
    tick: window.quelvorn.tick,
    png: document.getElementById("png").disabled,
    stop: document.getElementById("stop").disabled,
  }));
  assert.equal(view.heading, "Quelvorn");
  assert.match(view.intro, /Start/);
  assert.match(view.status, /Choose a mode and press Start/);
  assert.ok(view.main, "a main landmark");
  assert.equal(view.exitStatus, null);
  assert.equal(view.tick, 0);
  assert.ok(view.png, "Save PNG is offered before there is a screen");
  assert.ok(view.stop, "Stop is offered with nothing to stop");
  assert.ok(!requests.includes("/favicon.ico"), "the browser asked for an icon the page does not carry");
  // Not a black box: the screen shows -on halfway, as the program draws it.
  await waitFor(page, () => window.quelvorn.showing === "still");
  assert.equal(await sameAsCapture(page, stillCapture()), 0);
  assert.equal(await shownRight(page, "still150.png"), null);
  assert.equal(await evaluate(page, () => window.quelvorn.tick), 0, "the still is no run of the page's");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("every control has a name, the status and the output are announced, the focus is seen", async () => {
  const page = await open();
  const a11y = await evaluate(page, () => {
    const named = (el) => {
      if (el.getAttribute("aria-label")) return true;
      if (el.labels && [...el.labels].some((l) => l.textContent.trim())) return true;
      return el.tagName === "BUTTON" && el.textContent.trim() !== "";
    };
    const controls = [...document.querySelectorAll("button, select, input, canvas")].filter((el) => !el.hidden);
    document.getElementById("screen").focus();
    return {
      unnamed: controls.filter((el) => !named(el)).map((el) => el.id || el.tagName),
      status: document.getElementById("status").getAttribute("role"),
      statusLive: document.getElementById("status").getAttribute("aria-live"),
      log: document.getElementById("console").getAttribute("role"),
    };
  });
  assert.deepEqual(a11y.unnamed, []);
  assert.equal(a11y.status, "status");
  assert.equal(a11y.statusLive, "polite");
  assert.equal(a11y.log, "log");
  // The screen's own text has a place a screen reader reads.
  assert.deepEqual(await evaluate(page, () => [document.getElementById("screen").getAttribute("aria-describedby"),
                                               document.getElementById("readout").getAttribute("aria-live")]),
                   ["readout", "polite"]);
  // A disabled button is still plain to read: its text 4.5 times as light
  // as its face, and there in the picture the browser paints.
  const faces = await evaluate(page, () => {
    const level = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const luminance = (css) => { const [r, g, b] = css.match(/[\d.]+/g).map(Number); return 0.2126 * level(r) + 0.7152 * level(g) + 0.0722 * level(b); };
    return [...document.querySelectorAll("button:disabled")].filter((b) => b.offsetWidth).map((b) => {
      const st = getComputedStyle(b), fg = luminance(st.color), bg = luminance(st.backgroundColor);
      return { id: b.id, contrast: (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05) };
    });
  });
  assert.ok(faces.length >= 4, JSON.stringify(faces));
  for (const f of faces) assert.ok(f.contrast >= 4.5, `#${f.id}: its text ${f.contrast.toFixed(2)} times its face`);
  const stop = await evaluate(page, () => document.getElementById("stop").getBoundingClientRect().toJSON());
  const shot = PNG.sync.read(Buffer.from(await painted(page), "base64"));
  const dpr = await evaluate(page, () => devicePixelRatio);
  const face = (x, y) => { const i = (y * shot.width + x) * 4; return shot.data[i] + shot.data[i + 1] + shot.data[i + 2]; };
  let ink = 0;
  const x0 = Math.ceil((stop.left + 4) * dpr), x1 = Math.floor((stop.right - 4) * dpr);
  const y0 = Math.ceil((stop.top + 4) * dpr), y1 = Math.floor((stop.bottom - 4) * dpr);
  const ground = face(x0, y0);
  for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) if (Math.abs(face(x, y) - ground) > 150) ++ink;
  assert.ok(ink > 20, `the disabled Stop shows no text (${ink} pixels of it)`);
  // Tab moves the focus as in any page, and the focused control shows it.
  await page.keyboard.press("Tab");
  const ring = await evaluate(page, () => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(ring, "none", "the focus ring is removed");
  await page.close();
});

test("no arguments: the usage text, byte for byte the native UTF-8 output", async () => {
  const want = execFileSync(native, [], { env: { ...process.env, LC_ALL: "C.UTF-8" } }).toString("utf8");
  const page = await open();
  const status = await evaluate(page, () => window.quelvorn.run([]));
  assert.equal(status, 0);
  assert.equal(await evaluate(page, () => window.quelvorn.stdout), want);
  assert.equal(await evaluate(page, () => window.quelvorn.stderr), "");
  await page.close();
});

test("-on -wait from the link: the form shows it, a hint while it waits, 4.00 s, the native final screen, every tick", async () => {
  nativeRun(["-on", "-wait", "--capture", `450:${join(dir, "on-final.png")}`, "--capture", `450:${join(dir, "on-final.txt")}`],
            "10 key\n500 key\n");
  const page = await open("#-on+-wait");
  await waitFor(page, () => window.quelvorn.waitingForKey && window.quelvorn.tick > 20);
  assert.deepEqual(await evaluate(page, () => [document.getElementById("mode").value, document.getElementById("wait").checked]),
                   ["-on", true]);
  assert.match(await evaluate(page, () => document.getElementById("hint").textContent), /waits for a key/);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), null, "it did not wait for the key");
  await page.keyboard.press("a");
  await waitFor(page, () => !window.quelvorn.waitingForKey);
  // The player starts its tick and finishes 400 ticks later, waiting again
  // with the final read-out shown.
  const final = readFileSync(join(dir, "on-final.txt"), "utf8").split("\n")[2];
  await waitFor(page, (f) => window.quelvorn.waitingForKey && window.quelvorn.text[2].trimEnd() === f, final);
  assert.equal(await sameAsCapture(page, "on-final.png"), 0);
  // The focused screen's ring, 1 px from it on every side, all along it.
  assert.deepEqual(await ringBeside(page), { left: ["ring", "ring", "black"], right: ["black", "ring", "ring"],
                                             top: ["ring", "ring", "black"], bottom: ["black", "ring", "ring"] });
  await page.keyboard.press("a");
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
  // The page's own time of every tick: none left out, 400 ticks in 4 s within 1%.
  const ticks = await evaluate(page, () => window.quelvorn.tickTimes);
  const holes = ticks.map((t, i) => (typeof t === "number" ? -1 : i)).filter((i) => i >= 0);
  assert.deepEqual(holes, [], "ticks without a time");
  const start = ticks.findIndex((t, i) => i > 10 && ticks[i + 400] !== undefined &&
                                 Math.abs(ticks[i + 400] - t - 4000) < 40);
  assert.ok(start >= 0, "no 400 ticks of the playback took 4 s within 1%");
  await page.close();
});

test("while -on plays, the screen is drawn in the browser's frames, once in a frame at most", async () => {
  const page = await open("", { before: () => {
    // Each draw of the screen, told by whether a browser frame's callbacks
    // (and the promises they settle) are running: from the first callback
    // of a frame to the next task.
    window.draws = { inFrame: 0, outside: 0, twiceAt: [] };
    let frame = null, drawnIn = null;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => raf((t) => {
      if (frame !== t) {
        frame = t;
        const after = new MessageChannel();
        after.port1.onmessage = () => { if (frame === t) frame = null; };
        after.port2.postMessage(0);
      }
      cb(t);
    });
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
      if (this.canvas.id === "screen") {
        if (frame === null) ++window.draws.outside;
        else if (drawnIn === frame) window.draws.twiceAt.push(window.quelvorn.tick);
        else ++window.draws.inFrame, drawnIn = frame;
      }
      return put.apply(this, args);
    };
  } });
  assert.equal(await evaluate(page, () => window.quelvorn.run(["-on"])), 0);
  const { draws, last } = await evaluate(page, () => ({ draws: window.draws, last: window.quelvorn.tick }));
  // Outside a frame: the layout's, the first screen's, and a late frame now
  // and then. Twice in a frame: only the end's screen, in the last tick's.
  assert.ok(draws.inFrame > 100 && draws.outside * 4 < draws.inFrame, JSON.stringify(draws));
  assert.ok(draws.twiceAt.every((t) => t === last), `drawn twice in one frame: ${JSON.stringify(draws)}, last tick ${last}`);
  await page.close();
});

test("-sync: either SHIFT key while the screen has the focus; one of two let go still holds it; leaving lets go", async () => {
  const page = await open();
  await evaluate(page, () => { window.run = window.quelvorn.run(["-sync"]); });
  await waitFor(page, () => window.quelvorn.tick > 5);
  // Firefox's driver drops the release of a second Shift key held with the
  // first (no keyup reaches the page), so there the two are taken in turn.
  if (firefox) {
    for (const key of ["ShiftLeft", "ShiftRight"]) {
      await page.keyboard.down(key);
      await waitFor(page, () => window.quelvorn.shift === true);
      await waitFor(page, () => (window.quelvorn.text[1] || "").includes("peak:"));
      await page.keyboard.up(key);
      await waitFor(page, () => window.quelvorn.shift === false);
    }
    await waitFor(page, () => document.getElementById("readout").textContent.includes("peak:"));
  } else {
    await page.keyboard.down("ShiftLeft");
    await page.keyboard.down("ShiftRight");
    await waitFor(page, () => (window.quelvorn.text[1] || "").includes("peak:"));
    // What the screen says reaches a screen reader while the test goes.
    await waitFor(page, () => document.getElementById("readout").textContent.includes("peak:"));
    await page.keyboard.up("ShiftLeft");
    assert.equal(await evaluate(page, () => window.quelvorn.shift), true, "letting go of one of two let go of SHIFT");
    await page.keyboard.up("ShiftRight");
    assert.equal(await evaluate(page, () => window.quelvorn.shift), false);
  }
  await page.keyboard.down("ShiftLeft");
  assert.equal(await evaluate(page, () => window.quelvorn.shift), true);
  await evaluate(page, () => window.dispatchEvent(new Event("blur")));
  assert.equal(await evaluate(page, () => window.quelvorn.shift), false, "leaving the page keeps SHIFT down");
  await page.keyboard.up("ShiftLeft");
  // A click on a field of the form takes the focus off the screen, the
  // page keeping it: SHIFT is let go there too.
  await page.keyboard.down("ShiftRight");
  assert.equal(await evaluate(page, () => window.quelvorn.shift), true);
  await page.click("#interval");
  assert.equal(await evaluate(page, () => document.activeElement.id), "interval");
  assert.equal(await evaluate(page, () => window.quelvorn.shift), false, "leaving the screen keeps SHIFT down");
  await page.keyboard.up("ShiftRight");
  await page.focus("#screen");
  await page.keyboard.press("q");
  assert.equal(await evaluate(page, () => window.run), 0);
  // At the end, the screen's last words, row by row.
  assert.equal(await evaluate(page, () => document.getElementById("readout").textContent),
               await evaluate(page, () => window.quelvorn.text.slice(0, 24).map((r) => r.trim()).filter(Boolean).join("; ")));
  assert.match(await evaluate(page, () => document.getElementById("readout").textContent), /peak: .*%/);
  await page.close();
});

test("keys go to the program only while the screen has the focus; the browser keeps its own", async () => {
  const page = await open();
  await evaluate(page, () => {
    window.run = window.quelvorn.run(["-on", "-wait"]);
    window.prevented = [];
    document.addEventListener("keydown", (e) => window.prevented.push([e.key, e.defaultPrevented]));
  });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  // The browser's keys pass, even on the screen.
  for (const key of ["F5", "F11", "F12"]) await page.keyboard.press(key);
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyL");
  await page.keyboard.up("Control");
  assert.deepEqual(await evaluate(page, () => window.prevented.filter(([, p]) => p).map(([k]) => k)), []);
  assert.equal(await evaluate(page, () => window.quelvorn.waitingForKey), true, "a browser key answered the wait");
  // A key with the focus on a button is the button's: Enter on Stop stops.
  await evaluate(page, () => document.getElementById("png").focus());
  await page.keyboard.press("a");
  assert.equal(await evaluate(page, () => window.quelvorn.waitingForKey), true, "a key off the screen reached it");
  await evaluate(page, () => document.getElementById("stop").focus());
  await page.keyboard.press("Enter");
  assert.equal(await evaluate(page, () => window.run), 0);
  assert.match(await evaluate(page, () => document.getElementById("status").textContent), /status 0/);
  // Stop gone grey leaves the focus on the next thing to do, Run again,
  // not on the page's body; with Space as with Enter.
  assert.equal(await evaluate(page, () => document.activeElement.id), "start");
  await evaluate(page, () => { window.run = window.quelvorn.run(["-on", "-wait"]); });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await evaluate(page, () => document.getElementById("stop").focus());
  await page.keyboard.press(" ");
  assert.equal(await evaluate(page, () => window.run), 0);
  assert.equal(await evaluate(page, () => document.activeElement.id), "start");
  await page.close();
});

test("Stop ends a run as closing the window does: status 0, the screen kept", async () => {
  nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "prepared.png")}`], "");
  const page = await open();
  await evaluate(page, () => { window.run = window.quelvorn.run(["-on", "-wait"]); });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await page.click("#stop");
  assert.equal(await evaluate(page, () => window.run), 0);
  assert.equal(await sameAsCapture(page, "prepared.png"), 0, "the screen at Stop is gone");
  assert.equal(await evaluate(page, () => document.getElementById("stop").disabled), true);
  await page.close();
});

// The six views of the issue's visitors: where the screen goes, as a
// table. On a phone and a tablet chromium emulates touch (a SHIFT button);
// Firefox has no touch emulation and lays them out with a mouse.
const phone = firefox ? {} : { isMobile: true, hasTouch: true };
const SIZES = [
  { name: "desktop 1920x1080", viewport: { width: 1920, height: 1080 }, scale: 2, layout: /^side/ },
  { name: "laptop 1366x768 @1.25", viewport: { width: 1366, height: 768, deviceScaleFactor: 1.25 }, scale: 2, layout: /^side/ },
  { name: "laptop 1440x900 @2", viewport: { width: 1440, height: 900, deviceScaleFactor: 2 }, scale: 0, layout: /^column/,
    least: { width: 1150 } },
  { name: "phone 390x844 @3", viewport: { width: 390, height: 844, deviceScaleFactor: 3, ...phone }, scale: 0,
    layout: /^column/, least: { width: 370 } },
  { name: "phone on its side 844x390 @3", viewport: { width: 844, height: 390, deviceScaleFactor: 3, ...phone }, scale: 0,
    layout: /^side/, least: { height: 340 } },
  { name: "tablet 820x1180 @2", viewport: { width: 820, height: 1180, deviceScaleFactor: 2, ...phone }, scale: 0,
    layout: /^column/, least: { width: 800 } },
];

test("six views: the screen as large as the view allows, drawn exactly, never moved by a test, full screen no smaller", async () => {
  const still = stillCapture();
  for (const c of SIZES) {
    const page = await open("", { viewport: c.viewport });
    const touch = !!c.viewport.hasTouch;
    // Before any run, the still of -on: the native capture, at the fit.
    await waitFor(page, () => window.quelvorn.showing === "still");
    assert.equal(await sameAsCapture(page, still), 0, `${c.name}: the still`);
    assert.equal(await shownRight(page, still), null, `${c.name}: the still as drawn`);
    const before = await geometry(page);
    assert.equal(before.fit.scale, c.scale, `${c.name}: ${JSON.stringify(before.fit)}`);
    assert.match(before.layout, c.layout, c.name);
    if (c.scale) {
      assert.equal(Math.round(before.screen.width * before.fit.dpr) >= 640 * c.scale, true, c.name);
    } else {
      for (const [key, v] of Object.entries(c.least))
        assert.ok(before.screen[key] >= v, `${c.name}: the screen is ${before.screen[key]} CSS px in ${key}, not ${v}`);
    }
    // All of it in view, beside the panel or above the controls, and the
    // page never wider than the view (nor, beside the panel, taller).
    const s = before.screen;
    assert.ok(s.left >= 0 && s.top >= 0 && s.right <= before.w + 0.01 && s.bottom <= before.h + 0.01, `${c.name}: out of view`);
    if (/^side/.test(before.layout)) {
      assert.ok(s.right <= before.side.left + 0.01, `${c.name}: the screen runs under the panel`);
      assert.ok(before.scrollH <= before.h, `${c.name}: the page scrolls (${before.scrollH} in ${before.h})`);
    } else {
      assert.ok(s.bottom <= before.mode.top, `${c.name}: the screen runs under the controls`);
    }
    assert.ok(before.scrollW <= before.w, `${c.name}: the page scrolls sideways`);
    if (touch) assert.ok(before.shift.height >= 40 && before.shift.width >= 40, `${c.name}: no SHIFT button`);

    // A SHIFT test from the form: its chart appears, it ends, its summary
    // comes; the screen and the SHIFT button stay where they were.
    await evaluate(page, () => { document.getElementById("mode").value = "-sync"; });
    if (touch) await page.tap("#start");
    else await page.click("#start");
    await waitFor(page, () => window.quelvorn.tick > 5);
    for (let i = 1; i <= 2; ++i) {
      if (touch) await page.touchscreen.touchStart(before.shift.left + 20, before.shift.top + 20);
      else await page.keyboard.down("ShiftLeft");
      await waitFor(page, (t) => window.quelvorn.tick > t, i * 30);
      if (touch) await page.touchscreen.touchEnd();
      else await page.keyboard.up("ShiftLeft");
      await waitFor(page, (t) => window.quelvorn.tick > t, i * 30 + 10);
    }
    await waitFor(page, () => !document.getElementById("results").hidden);
    const during = await geometry(page);
    assert.deepEqual(during.screen, before.screen, `${c.name}: the screen moved when the test started`);
    assert.deepEqual(during.shift, before.shift, `${c.name}: SHIFT moved under the finger`);
    if (touch) await page.tap("#screen");
    else await page.keyboard.press("q");
    await waitFor(page, () => window.quelvorn.exitStatus !== null &&
                              document.getElementById("summary").textContent.startsWith("SHIFT test:"));
    const after = await geometry(page);
    assert.deepEqual(after.screen, before.screen, `${c.name}: the screen moved when the test ended`);
    assert.deepEqual(after.shift, before.shift, `${c.name}: SHIFT moved under the finger`);
    // The form for the next run in view, in the panel's view beside it.
    for (const id of ["start", "mode"]) {
      const r = after[id];
      assert.ok(r.top >= 0 && r.bottom <= after.h && r.right <= after.w, `${c.name}: #${id} is out of view after the test`);
    }
    assert.equal(await shownRight(page, null), null, `${c.name}: the screen after the test`);

    // Full screen: never smaller than the page, and drawn exactly.
    if (touch) await page.tap("#fullscreen");
    else await page.click("#fullscreen");
    await waitFor(page, () => document.fullscreenElement?.id === "box" && /^full/.test(window.quelvorn.fit.layout));
    const full = await evaluate(page, () => window.quelvorn.fit);
    assert.ok(full.width * full.height >= before.fit.width * before.fit.height,
              `${c.name}: full screen ${full.width}x${full.height}, the page ${before.fit.width}x${before.fit.height}`);
    // Firefox's headless full screen is its whole virtual screen (1920x1200
    // at the view's density), not the view emulated: its drawing is
    // checked where the two agree, in chromium.
    if (!firefox) assert.equal(await shownRight(page, null), null, `${c.name}: in full screen`);
    await evaluate(page, () => document.exitFullscreen());
    await waitFor(page, () => !document.fullscreenElement && !/^full/.test(window.quelvorn.fit.layout));
    assert.deepEqual((await geometry(page)).screen, before.screen, `${c.name}: back from full screen`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test("whole pixels or fill, as the visitor chooses, kept for the next visit; 4:3", async () => {
  const still = stillCapture();
  const page = await open("", { url: `${base}/quelvorn.html?kept`, viewport: { width: 1440, height: 900, deviceScaleFactor: 2 } });
  await waitFor(page, () => window.quelvorn.showing === "still");
  assert.equal(await evaluate(page, () => window.quelvorn.fit.scale), 0, "fit: a fraction here");
  for (const [choice, scale] of [["whole", 3], ["fill", 0], ["2", 2], ["fit", 0]]) {
    await page.select("#scale", choice);
    await waitFor(page, (k) => window.quelvorn.fit.scale === k, scale);
    assert.equal(await shownRight(page, still), null, choice);
  }
  await page.select("#scale", "whole");
  await page.click("#aspect");
  await waitFor(page, () => window.quelvorn.fit.height === 480 * window.quelvorn.fit.scale);
  assert.equal(await shownRight(page, still), null, "whole pixels, 4:3");
  // Kept: the page opened again has them.
  await page.reload();
  await waitFor(page, () => window.quelvorn.showing === "still");
  assert.deepEqual(await evaluate(page, () => [document.getElementById("scale").value, document.getElementById("aspect").checked,
                                               window.quelvorn.fit.scale]), ["whole", true, 3]);
  await page.close();
});

test("the screen at whole device pixels: densities 1, 1.25 and 1.5, 4:3, full screen", async () => {
  nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "still.png")}`], "");
  // Whole pixels, as a visitor may choose: their edges on device pixels,
  // the canvas at most a few device pixels over the picture.
  const cases = [
    { viewport: { width: 1920, height: 1080 }, scale: 2 },
    { viewport: { width: 1920, height: 1080, deviceScaleFactor: 1.5 }, scale: 3 },
    { viewport: { width: 1536, height: 864, deviceScaleFactor: 1.25 }, scale: 2 },
    { viewport: { width: 1280, height: 720, deviceScaleFactor: 1.5 }, scale: 2 },
  ];
  for (const c of cases) {
    const page = await open("#-on+-wait", { viewport: c.viewport });
    await waitFor(page, () => window.quelvorn.waitingForKey);
    await page.select("#scale", "whole");
    const dpr = c.viewport.deviceScaleFactor || 1;
    const geo = await evaluate(page, () => {
      const r = document.getElementById("screen").getBoundingClientRect();
      const stage = document.getElementById("stage").getBoundingClientRect();
      return { fit: window.quelvorn.fit, r: r.toJSON(), stage: stage.toJSON(), w: innerWidth, h: innerHeight };
    });
    const name = `${c.viewport.width}x${c.viewport.height}@${dpr}`;
    assert.equal(geo.fit.scale, c.scale, name);
    for (const [shown, picture] of [[geo.r.width, 640 * c.scale], [geo.r.height, 400 * c.scale]]) {
      const over = Math.round(shown * dpr) - picture;
      assert.ok(over >= 0 && over < 8, `${name}: the canvas is ${over} device pixels over the picture`);
    }
    for (const edge of [geo.r.left, geo.r.top])
      assert.ok(Math.abs(edge * dpr - Math.round(edge * dpr)) < 0.05, `${name}: off a device pixel's edge`);
    // The stage clips what is beyond it: none of the picture is.
    assert.ok(geo.r.top >= geo.stage.top && geo.r.top + (400 * c.scale) / dpr <= geo.stage.bottom + 0.01,
              `${name}: the stage hides rows of the picture`);
    assert.ok(geo.r.top >= 0 && geo.r.bottom <= geo.h && geo.r.right <= geo.w, `${name}: the screen is not all in view`);
    assert.equal(await shownAsCapture(page, "still.png"), 0, name);
    // 4:3: every row 1.2 times as tall, by the same rule as the window's.
    await page.click("#aspect");
    await waitFor(page, () => window.quelvorn.fit.height === 480 * window.quelvorn.fit.scale);
    assert.equal(await shownAsCapture(page, "still.png"), 0, `${name} 4:3`);
    await page.click("#aspect");
    await page.close();
  }
  // Full screen with 4:3, whole pixels: the screen and its box.
  const page = await open("#-on+-wait", { viewport: { width: 1366, height: 768 } });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await page.select("#scale", "whole");
  await page.click("#aspect");
  await page.click("#fullscreen");
  await waitFor(page, () => document.fullscreenElement?.id === "box");
  await waitFor(page, () => window.quelvorn.fit.height === 480 * window.quelvorn.fit.scale);
  assert.equal(await evaluate(page, () => window.quelvorn.waitingForKey), true, "full screen answered the wait");
  assert.equal(await shownAsCapture(page, "still.png"), 0, "full screen");
  await page.close();
});

test("a fraction is drawn by area, as the window draws it: after -on played, after a resize, at densities 1 to 3", async () => {
  const r = nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "area-played.png")}`], "10 key\n");
  assert.equal(r.status, 3, String(r.stderr));  // the wait at the end, with the script used up
  const cases = [
    { viewport: { width: 1366, height: 768 }, then: { width: 1200, height: 700 } },
    { viewport: { width: 390, height: 844, deviceScaleFactor: 3, ...phone } },
    { viewport: { width: 412, height: 915, deviceScaleFactor: 2.625, ...phone } },
    { viewport: { width: 600, height: 500, deviceScaleFactor: 1.75 } },
  ];
  for (const c of cases) {
    const page = await open("#-on+-wait", { viewport: c.viewport });
    await waitFor(page, () => window.quelvorn.waitingForKey);
    const name = `${c.viewport.width}x${c.viewport.height}`;
    assert.equal(await evaluate(page, () => window.quelvorn.fit.scale), 0, `${name}: not a fraction`);
    // Played: each frame drew again only what the changes reached, and
    // what it drew last must still add up to the screen.
    await page.keyboard.press("a");
    await waitFor(page, () => window.quelvorn.tick > 300 && window.quelvorn.waitingForKey);
    assert.equal(await shownRight(page, "area-played.png"), null, name);
    if (c.then) {
      const before = await evaluate(page, () => window.quelvorn.fit.width);
      await page.setViewport(c.then);
      await waitFor(page, (w) => window.quelvorn.fit.width !== w, before);
      assert.equal(await shownRight(page, "area-played.png"), null, `${name} resized`);
    }
    await page.close();
  }
});

test("the end screen drawn again when the view changes after the run: a resize, a scale and back, 4:3, full screen", async () => {
  // Once the run has ended its instance is gone: the page draws the end
  // screen from what it kept of it, at a fraction through the next run's
  // instance, at a whole scale by itself. Ended by the key of -wait's last
  // wait, after frames that each changed only some rows.
  const page = await open("#-on+-wait", { viewport: { width: 1366, height: 768 } });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await page.keyboard.press("a");
  await waitFor(page, () => window.quelvorn.tick > 300 && window.quelvorn.waitingForKey);
  await page.keyboard.press("b");  // the key the last wait waits for: the run ends
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
  const r = nativeReplay(await evaluate(page, () => window.quelvorn.lastRun), ["--capture", `end:${join(dir, "ended.png")}`]);
  assert.equal(r.status, 0, String(r.stderr));
  assert.equal(await sameAsCapture(page, "ended.png"), 0, "the end screen");
  const changes = [
    ["a resize at a fraction", 0, () => page.setViewport({ width: 1200, height: 700 })],
    ["scale 1", 1, () => page.select("#scale", "1")],
    ["back to fit", 0, () => page.select("#scale", "fit")],
    ["4:3 at a fraction", 0, () => page.click("#aspect")],
    ["whole pixels, 4:3", 1, () => page.select("#scale", "whole")],
    ["full screen at a fraction", 0, async () => {
      await page.select("#scale", "fill");
      await page.click("#fullscreen");
      await waitFor(page, () => document.fullscreenElement?.id === "box");
    }],
  ];
  for (const [name, scale, change] of changes) {
    const before = await evaluate(page, () => JSON.stringify(window.quelvorn.fit));
    await change();
    await waitFor(page, (b) => JSON.stringify(window.quelvorn.fit) !== b, before);
    // Firefox's headless full screen is its whole virtual screen, not the
    // view emulated: checked in chromium.
    if (firefox && name.startsWith("full")) continue;
    assert.equal(await evaluate(page, () => window.quelvorn.fit.scale), scale, `${name}: the scale`);
    assert.equal(await shownRight(page, "ended.png"), null, name);
  }
  assert.deepEqual(await evaluate(page, () => [window.quelvorn.exitStatus, window.quelvorn.showing]), [0, "run"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("on a phone, upright and on its side: SHIFT from the first touch, a tap is a key", touchOnly, async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 844, height: 390 }]) {
    const name = `${viewport.width}x${viewport.height}`;
    const page = await open("", { viewport: { ...viewport, deviceScaleFactor: 3, isMobile: true, hasTouch: true } });
    const view = await geometry(page);
    // The SHIFT button is there before any touch: nothing moves under a finger.
    assert.ok(view.shift.height > 40, `${name}: no SHIFT button`);
    // A tap on Start starts: the first tap is not lost.
    await page.evaluate(() => { document.getElementById("mode").value = "-sync"; });
    await page.tap("#start");
    await waitFor(page, () => window.quelvorn.tick > 5);
    await page.tap("#shift");  // a tap is a press and a release
    await page.touchscreen.touchStart(view.shift.left + 20, view.shift.top + 20);
    await waitFor(page, () => window.quelvorn.shift === true);
    await waitFor(page, () => (window.quelvorn.text[1] || "").includes("peak:"));
    await page.touchscreen.touchEnd();
    await waitFor(page, () => window.quelvorn.shift === false);
    // A tap on the screen is a keystroke: it ends the test.
    await page.tap("#screen");
    await waitFor(page, () => window.quelvorn.exitStatus !== null);
    assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
    await page.close();
  }
});

test("without full screen in the browser the button is not offered", async () => {
  const page = await open("", { before: () => Object.defineProperty(Document.prototype, "fullscreenEnabled", { get: () => false }) });
  assert.equal(await evaluate(page, () => document.getElementById("fullscreen").hidden), true);
  await page.close();
});

test("links: the form follows them, a new fragment runs, Start adds no history, a broken one is said", async () => {
  const page = await open("#-sync");
  await waitFor(page, () => window.quelvorn.tick > 5);
  // The form as the link has it: the mode, and no -wait where it has none.
  assert.deepEqual(await evaluate(page, () => [document.getElementById("mode").value, document.getElementById("wait").checked]),
                   ["-sync", false]);
  const length = await evaluate(page, () => history.length);
  await page.keyboard.press("q");
  await waitFor(page, () => window.quelvorn.exitStatus === 0);
  // Run again plays what the link held.
  await page.click("#start");
  await waitFor(page, () => window.quelvorn.exitStatus === null && (window.quelvorn.text[2] || "").includes("%"));
  assert.equal(await evaluate(page, () => history.length), length, "Start added a history entry");
  // Another fragment, typed or followed: the run it holds.
  await evaluate(page, () => { location.hash = "#-off"; });
  await waitFor(page, () => window.quelvorn.exitStatus === 0 && (window.quelvorn.text[2] || "").includes("+4:0"));
  assert.equal(await evaluate(page, () => document.getElementById("mode").value), "-off");
  await evaluate(page, () => { location.hash = "#%E0%A4%A"; });
  await waitFor(page, () => /cannot be read/.test(document.getElementById("status").textContent));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a test's input at its shortest, from a link or run(): read as natively, or said and nothing played", async () => {
  // run()'s input is a script of --input. One byte of it: a comment or a
  // blank line holds no input and the run plays; one that is no script
  // ends the run with status 2 and the native --input's reason.
  const reason = (script) => {
    const r = nativeRun(["-sync"], script);
    assert.equal(r.status, 2, `${JSON.stringify(script)}: ${r.stderr}`);
    return String(r.stderr).match(/^quelvorn: .*?\.txt: ?(.*)$/m)[1];
  };
  const page = await open();
  for (const [input, bad] of [["#", false], ["\n", false], [" ", false], ["x", true], ["0", true], ["0 shift", true]]) {
    const name = JSON.stringify(input);
    await evaluate(page, (i) => { window.quelvorn.run(["-sync"], {}, { input: i }); }, input);
    await waitFor(page, () => window.quelvorn.exitStatus !== null || window.quelvorn.tick > 20);
    const got = await evaluate(page, () => ({ status: window.quelvorn.exitStatus, stderr: window.quelvorn.stderr,
                                              said: document.getElementById("said").textContent }));
    if (bad) {
      assert.deepEqual(got, { status: 2, stderr: `quelvorn: the page's input cannot be read: ${reason(input)}\n`,
                              said: "The run ended with status 2: see the messages below." }, name);
    } else {
      assert.deepEqual(got, { status: null, stderr: "", said: "Running: quelvorn -sync" }, name);
      assert.equal(await evaluate(page, () => window.quelvorn.stop()), 0, name);
    }
  }
  await page.close();
  // A link's input: none at all, the shortest test (SHIFT down at tick 0),
  // and the shortest that is no test, which runs nothing.
  for (const [part, said] of [
    ["", /^Running: quelvorn -sync$/],
    ["0d", /^Running: quelvorn -sync\. This plays the SHIFT test the link holds, its 1 press over 0\.0 s/],
    ["d", /^The link's arguments cannot be read \(the test's input cannot be read at: d\); choose a mode and press Start\.$/],
    ["x", /^The link's arguments cannot be read \(the test's input cannot be read at: x\); choose a mode and press Start\.$/],
  ]) {
    const linked = await open(`#-sync&%2Finput=${part}`);
    const runs = !/cannot be read/.test(said.source);
    if (runs) await waitFor(linked, () => window.quelvorn.tick > 20);
    else await waitFor(linked, () => window.quelvorn.showing === "still");
    assert.match(await evaluate(linked, () => document.getElementById("said").textContent), said, part);
    assert.equal(await evaluate(linked, () => window.quelvorn.exitStatus), null, part);
    if (runs) {
      assert.equal(await evaluate(linked, () => window.quelvorn.stop()), 0, part);
      // What it played is what the link held, as the program took it (its
      // first look at the input is after tick 0's pass: 0+1).
      const input = await evaluate(linked, () => window.quelvorn.lastRun.input);
      assert.equal(/^0(\+1)? shift down\n/.test(input), part === "0d", `${part}: ${input}`);
      if (part === "0d") {
        // Its link again, and what a link holds at the pace of one press.
        const link = await evaluate(linked, () => window.quelvorn.link);
        const held = link.slice(link.indexOf("%2Finput=") + "%2Finput=".length);
        await linked.click("#link");
        await waitFor(linked, (n) => new RegExp(`its 1 press over [\\d.]+ s played again .*: about ${n} presses at this pace`)
          .test(document.getElementById("status").textContent), Math.floor((24 * 1024) / held.length));
      }
    } else {
      assert.equal(await evaluate(linked, () => window.quelvorn.tick), 0, `${part}: a run went`);
    }
    assert.deepEqual(linked.errors, [], part);
    await linked.close();
  }
});

test("a -file run's link carries the file, bytes exact; names with spaces; one too large is said", async () => {
  const bytes = readFileSync(join(examples, "chase.txt"));
  writeFileSync(join(dir, "my chase.txt"), bytes);
  nativeRun(["-file", join(dir, "my chase.txt"), "--capture", `end:${join(dir, "chase-end.png")}`]);
  const page = await open();
  const chooser = await page.$("#file");
  await chooser.uploadFile(join(dir, "my chase.txt"));
  await waitFor(page, () => document.getElementById("file-name").textContent === "my chase.txt");
  assert.equal(await evaluate(page, () => document.getElementById("mode").value), "-file");
  await page.click("#start");
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0, await evaluate(page, () => window.quelvorn.stderr));
  const link = await evaluate(page, () => location.href);
  assert.match(link, /#-file\+my%20chase\.txt&my%20chase\.txt=/);
  await page.close();
  // The link, opened anew, plays the same file.
  const again = await open("", { url: link });
  await waitFor(again, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(again, () => window.quelvorn.exitStatus), 0);
  assert.equal(await sameAsCapture(again, "chase-end.png"), 0);
  await again.close();
  // A file too large for a link.
  writeFileSync(join(dir, "big.txt"), "0 1\n1 2\n" + "# padding\n".repeat(4000));
  const big = await open();
  await (await big.$("#file")).uploadFile(join(dir, "big.txt"));
  await waitFor(big, () => document.getElementById("file-name").textContent === "big.txt");
  await big.click("#start");
  await waitFor(big, () => /larger than a link can carry/.test(document.getElementById("status").textContent));
  // Still said when the run has ended, and no link that cannot play it is
  // left in the address or copied.
  await waitFor(big, () => window.quelvorn.exitStatus !== null);
  assert.match(await evaluate(big, () => document.getElementById("status").textContent),
               /ended with status 0.*big\.txt is larger than a link can carry/);
  assert.equal(await evaluate(big, () => location.hash), "");
  await big.click("#link");
  assert.match(await evaluate(big, () => document.getElementById("status").textContent), /no link holds this run/);
  await big.close();
  // A link that names a file it does not carry: the program's own answer,
  // and the page says what is missing.
  const missing = await open("#-file+big.txt");
  await waitFor(missing, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(missing, () => window.quelvorn.exitStatus), 1);
  assert.match(await evaluate(missing, () => document.getElementById("status").textContent), /carries no file named big\.txt/);
  await missing.close();
});

test("machine options in a link or run() are refused plainly; a file may be named __proto__", async () => {
  // The page takes the program's own arguments only, and says which it did not take.
  for (const hash of ["#--max-ticks+1+-on", "#--record+x.gif+-on", "#-on+--aspect"]) {
    const page = await open(hash);
    const option = decodeURIComponent(hash).match(/--[a-z-]+/)[0];
    await waitFor(page, (o) => document.getElementById("status").textContent.includes(o), option);
    assert.match(await evaluate(page, () => document.getElementById("status").textContent), /takes none of the command line's machine options/);
    assert.deepEqual(await evaluate(page, () => [window.quelvorn.exitStatus, window.quelvorn.tick]), [null, 0], `${hash} ran`);
    await page.close();
  }
  const page = await open();
  assert.match(await evaluate(page, () => window.quelvorn.run(["--help"]).then(() => "ran", (e) => e.message)), /machine options \(--help\)/);
  // A file of any name, through the API (an own property, or a Map) and a link.
  const text = Buffer.from("0 10\n1 -40\n2 60 30 20\n");
  writeFileSync(join(dir, "proto.txt"), text);
  nativeRun(["-file", join(dir, "proto.txt"), "--capture", `end:${join(dir, "proto-end.png")}`]);
  for (const how of ["object", "map"]) {
    const status = await evaluate(page, (t, how) => {
      const files = how === "map" ? new Map([["__proto__", t]]) : JSON.parse(JSON.stringify({ x: t }).replace('"x"', '"__proto__"'));
      return window.quelvorn.run(["-file", "__proto__"], files);
    }, text.toString("utf8"), how);
    assert.equal(status, 0, `${how}: ${await evaluate(page, () => window.quelvorn.stdout)}`);
    assert.equal(await sameAsCapture(page, "proto-end.png"), 0, how);
  }
  await page.close();
  const b64 = text.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const linked = await open(`#-file+__proto__&__proto__=${b64}`);
  await waitFor(linked, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(linked, () => window.quelvorn.exitStatus), 0);
  assert.equal(await sameAsCapture(linked, "proto-end.png"), 0, "linked");
  await linked.close();
});

test("a short window with space-taking scrollbars: the screen beside the panel, all of it, and the page never scrolls", async () => {
  for (const viewport of [{ width: 1000, height: 540 }, { width: 760, height: 500 }]) {
    const name = `${viewport.width}x${viewport.height}`;
    const page = await open("#-sync", { viewport });
    // The test is empty where the browser's scrollbars take no room.
    assert.ok(await evaluate(page, () => {
      const probe = Object.assign(document.createElement("div"), { style: "overflow: scroll; width: 50px; height: 50px" });
      document.body.append(probe);
      const room = probe.offsetWidth - probe.clientWidth;
      probe.remove();
      return room > 0;
    }), `${name}: scrollbars that take no room`);
    await waitFor(page, () => window.quelvorn.tick > 5);
    await page.keyboard.down("ShiftLeft");
    await waitFor(page, () => !document.getElementById("results").hidden);
    await page.keyboard.up("ShiftLeft");
    await page.keyboard.press("q");
    await waitFor(page, () => document.getElementById("summary").textContent.startsWith("SHIFT test:"));
    const g = await geometry(page);
    assert.match(g.layout, /^side/, name);
    assert.ok(g.scrollH <= g.h && g.scrollW <= g.w, `${name}: the page scrolls (${g.scrollW}x${g.scrollH} in ${g.w}x${g.h})`);
    assert.ok(g.screen.right <= g.side.left + 0.01, `${name}: the screen runs ${g.screen.right - g.side.left} px under the panel`);
    assert.ok(g.screen.top >= 0 && g.screen.bottom <= g.h, `${name}: the screen is cut off`);
    assert.equal(await shownRight(page, null), null, name);
    await page.close();
  }
});

test("the file's bytes, exactly: a byte-order mark and bytes that are no text play as natively", async () => {
  const odd = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from("0 10\n"), Buffer.from([0xff, 0xfe, 0x0a]),
                             Buffer.from("1 -40\n2 60 30 20\n")]);
  writeFileSync(join(dir, "odd.txt"), odd);
  nativeRun(["-file", join(dir, "odd.txt"), "--capture", `end:${join(dir, "odd-end.png")}`, "--capture",
             `end:${join(dir, "odd-end.txt")}`]);
  const page = await open();
  await (await page.$("#file")).uploadFile(join(dir, "odd.txt"));
  await waitFor(page, () => document.getElementById("file-name").textContent === "odd.txt");
  await page.click("#start");
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
  assert.equal(await sameAsCapture(page, "odd-end.png"), 0);
  await page.close();
});

test("the form: a dropped file is the chosen one, -interval in range or said, messages replace each other", async () => {
  const page = await open();
  await evaluate(page, () => { document.getElementById("mode").value = "-file"; });
  for (let i = 0; i < 3; ++i) await page.click("#start");
  assert.match(await evaluate(page, () => document.getElementById("status").textContent), /Choose a pattern file first/);
  assert.equal(await evaluate(page, () => document.getElementById("console").textContent), "");
  // A drop, as the browser gives it.
  await evaluate(page, (text) => {
    const dt = new DataTransfer();
    dt.items.add(new File([text], "drift.txt", { type: "text/plain" }));
    document.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, readFileSync(join(examples, "drift.txt"), "utf8"));
  await waitFor(page, () => document.getElementById("file-name").textContent === "drift.txt");
  assert.equal(await evaluate(page, () => document.getElementById("file").files[0]?.name), "drift.txt");
  for (const value of ["-5", "99999", "0", "1.5"]) {
    await evaluate(page, (v) => { document.getElementById("interval").value = v; }, value);
    await page.click("#start");
    assert.match(await evaluate(page, () => document.getElementById("status").textContent), /from 1 to 32767/, value);
    assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), null, `${value} ran`);
  }
  await evaluate(page, () => { document.getElementById("interval").value = "30"; });
  await page.click("#start");
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
  await page.close();
});

test("-file with each example through window.quelvorn.run; an unusable file: status 1, stdout and stderr apart", async () => {
  const page = await open();
  for (const name of ["drift.txt", "spin.txt", "chase.txt"]) {
    const text = readFileSync(join(examples, name), "utf8");
    nativeRun(["-file", join(examples, name), "--capture", `end:${join(dir, name + ".png")}`]);
    const status = await evaluate(page, (n, t) => window.quelvorn.run(["-file", n], { [n]: t }), name, text);
    assert.equal(status, 0, name);
    assert.equal(await sameAsCapture(page, name + ".png"), 0, name);
  }
  // The README's picture of the page.
  if (process.env.QUELVORN_SCREENSHOT) await page.screenshot({ path: process.env.QUELVORN_SCREENSHOT });
  const status = await evaluate(page, () => window.quelvorn.run(["-file", "bad.txt"], { "bad.txt": "only 1\n" }));
  assert.equal(status, 1);
  assert.equal(await evaluate(page, () => window.quelvorn.stdout), "cannot open file 'bad.txt'\n");
  assert.match(await evaluate(page, () => window.quelvorn.stderr), /^quelvorn: bad\.txt: no usable line/);
  await page.close();
});

test("the program sees only the files it was given", async () => {
  const page = await open();
  for (const path of ["/dev/urandom", "/dev/tty", "/proc/self/fd/0", "/tmp"]) {
    const status = await evaluate(page, (p) => window.quelvorn.run(["-file", p]), path);
    assert.equal(status, 1, path);
    assert.equal(await evaluate(page, () => window.quelvorn.stdout), `cannot open file '${path}'\n`);
  }
  await page.close();
  const linked = await open("#-file+%2Fdev%2Furandom");
  await waitFor(linked, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(linked, () => window.quelvorn.exitStatus), 1);
  await linked.close();
});

test("run() says plainly what it takes", async () => {
  const page = await open();
  const messages = await evaluate(page, async () => {
    const tries = [() => window.quelvorn.run("-off"), () => window.quelvorn.run(["-file", "a/b.txt"], { "a/b.txt": "0 1\n1 2\n" }),
                   () => window.quelvorn.run(["-file", "x.txt"], { "x.txt": null })];
    const said = [];
    for (const t of tries) said.push(await t().then(() => "ran", (e) => e.message));
    return said;
  });
  assert.match(messages[0], /args is an array of strings/);
  assert.match(messages[1], /cannot hold a folder: a\/b\.txt/);
  assert.match(messages[2], /"x\.txt" has no content/);
  await page.close();
});

// window.quelvorn.record(format)'s bytes, brought over as base64 (a long
// array goes over WebDriver BiDi a number at a time).
async function recorded(page, format) {
  return Buffer.from(await evaluate(page, async (f) => {
    const b = new Uint8Array(await (await window.quelvorn.record(f)).arrayBuffer());
    let s = "";
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return btoa(s);
  }, format), "base64");
}

// The page's last run made natively: the same arguments, its input as the
// script, to the same tick.
function nativeReplay(run, outputs) {
  return nativeRun([...run.args, "--max-ticks", String(run.maxTicks), ...outputs], run.input);
}

test("Save GIF and WebP: the program's own recording of the run as played, the bytes of the native run of its input", async () => {
  const page = await open();
  await evaluate(page, () => { window.run = window.quelvorn.run(["-on", "-wait"]); });
  await waitFor(page, () => window.quelvorn.waitingForKey && window.quelvorn.tick > 30);
  await page.keyboard.press("x");
  await waitFor(page, () => !window.quelvorn.waitingForKey && window.quelvorn.tick > 150);
  await page.click("#stop");
  assert.equal(await evaluate(page, () => window.run), 0);
  const run = await evaluate(page, () => window.quelvorn.lastRun);
  // The key at its moment: a tick, or the pass of its own after one.
  assert.match(run.input, new RegExp(`^\\d+(\\+\\d+)? key x\n${run.maxTicks} key\n$`));
  for (const format of ["gif", "webp"]) {
    const file = join(dir, "native." + format);
    nativeReplay(run, ["--record", file]);
    const got = await recorded(page, format);
    const want = readFileSync(file);
    assert.ok(want.length > 1000, format);
    assert.ok(got.equals(want), `${format}: ${got.length} bytes in the page, ${want.length} natively`);
  }
  // The button makes it and leaves a link to save it again.
  await page.click("#gif");
  await waitFor(page, () => !document.getElementById("recording").hidden);
  assert.match(await evaluate(page, () => document.getElementById("recording").download), /^quelvorn\.gif$/);

  // A run the program ends itself is made again to its own end, not to a
  // tick limit: the recording of plain -on.
  assert.equal(await evaluate(page, () => window.quelvorn.run(["-on"])), 0);
  const ended = await evaluate(page, () => window.quelvorn.lastRun);
  assert.equal(nativeReplay(ended, []).status, 0, "the run made again stopped at its tick limit");
  const plain = join(dir, "plain.gif");
  assert.equal(spawnSync(native, ["-on", "--headless", "--record", plain]).status, 0);
  const made = await recorded(page, "gif");
  assert.ok(made.equals(readFileSync(plain)), `${made.length} bytes in the page, ${readFileSync(plain).length} natively`);
  await page.close();
});

// What the page downloads, as the browser saves it: the file's bytes once
// it is whole (chromium and Firefox write it under another name first).
async function saved(page, name, click) {
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true, recursive: true });
  await click();
  const deadline = Date.now() + 20000;
  for (;;) {
    const files = readdirSync(downloads);
    if (files.includes(name) && !files.some((f) => /\.(part|crdownload)$/.test(f)) && statSync(join(downloads, name)).size > 0)
      return readFileSync(join(downloads, name));
    if (Date.now() > deadline) throw new Error(`${name} was not saved: ${files.join(", ") || "nothing"} in the folder`);
    await evaluate(page, () => new Promise((done) => requestAnimationFrame(done)));
  }
}

// Firefox shows a WebP it has saved in a tab of its own, by its own
// setting for the extension (no type a page gives the file changes it):
// the page, seen again, says so, and its runs go on there. Every other
// file, and every file in chromium, opens no tab.
async function shownBeside(page, format, tabs) {
  if (!(firefox && format === "webp")) return;
  // Looked for every 50 ms (the page, hidden, has no frames to wait on).
  const shown = async () => (await browser.pages()).some((p) => /quelvorn\.webp$/.test(p.url()));
  for (const deadline = Date.now() + 20000; !(await shown());) {
    if (Date.now() > deadline) throw new Error("Firefox showed the WebP in no tab: the test knows its ways no more");
    await new Promise((next) => setTimeout(next, 50));
  }
  for (const other of await browser.pages()) if (/quelvorn\.webp$/.test(other.url())) await other.close();
  assert.equal((await browser.pages()).length, tabs);
  await page.bringToFront();
  await waitFor(page, () => /saved in your downloads; the browser also showed it in a tab of its own/
    .test(document.getElementById("status").textContent));
}

test("Save: PNG, GIF, WebP, the log and the chart saved as the files a user gets, opened in no tab but Firefox's WebP", async () => {
  const page = await open();
  const tabs = (await browser.pages()).length;
  // The screen at Stop, at the first wait: the native capture of it, as
  // ImageMagick reads the two.
  nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "prepared.png")}`], "");
  await evaluate(page, () => { window.run = window.quelvorn.run(["-on", "-wait"]); });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await page.click("#stop");
  assert.equal(await evaluate(page, () => window.run), 0);
  writeFileSync(join(dir, "saved.png"), await saved(page, "quelvorn.png", () => page.click("#png")));
  const differ = spawnSync("compare", ["-metric", "AE", join(dir, "saved.png"), join(dir, "prepared.png"), "null:"]);
  assert.equal(differ.stderr.toString().trim(), "0", "the saved PNG is not the screen");
  // A run played for a while, its recordings the native run's bytes.
  await evaluate(page, () => { window.run = window.quelvorn.run(["-on", "-wait"]); });
  await waitFor(page, () => window.quelvorn.waitingForKey && window.quelvorn.tick > 20);
  await page.keyboard.press("x");
  await waitFor(page, () => !window.quelvorn.waitingForKey && window.quelvorn.tick > 100);
  await page.click("#stop");
  assert.equal(await evaluate(page, () => window.run), 0);
  const run = await evaluate(page, () => window.quelvorn.lastRun);
  for (const format of ["gif", "webp"]) {
    const got = await saved(page, "quelvorn." + format, () => page.click("#" + format));
    nativeReplay(run, ["--record", join(dir, "native-saved." + format)]);
    assert.ok(got.equals(readFileSync(join(dir, "native-saved." + format))), `${format}: ${got.length} bytes saved`);
    await shownBeside(page, format, tabs);
    // And again from the link the page leaves for it.
    const again = await saved(page, "quelvorn." + format, () => page.click("#recording"));
    assert.ok(again.equals(got), `${format} saved again`);
    await shownBeside(page, format, tabs);
  }
  // A SHIFT test's log and chart.
  await evaluate(page, () => { window.run = window.quelvorn.run(["-sync"]); });
  await waitFor(page, () => window.quelvorn.tick > 5);
  await page.keyboard.down("ShiftLeft");
  await waitFor(page, () => window.quelvorn.tick > 40);
  await page.keyboard.up("ShiftLeft");
  await page.keyboard.press("q");
  assert.equal(await evaluate(page, () => window.run), 0);
  await waitFor(page, () => !document.getElementById("csv").disabled);
  const csv = await saved(page, "quelvorn.csv", () => page.click("#csv"));
  nativeReplay(await evaluate(page, () => window.quelvorn.lastRun), ["--log", join(dir, "native-saved.csv")]);
  assert.ok(csv.equals(readFileSync(join(dir, "native-saved.csv"))), "the saved log is not --log's");
  writeFileSync(join(dir, "chart.png"), await saved(page, "quelvorn-sync.png", () => page.click("#chart-png")));
  assert.equal(execFileSync("identify", ["-format", "%m %wx%h", join(dir, "chart.png")]).toString(), "PNG 1200x600");
  // Nothing came in front of the page: no tab of its own for a file, the
  // page still seen, and a run after it keeps time (a page hidden behind a
  // tab gets a timer once a second).
  assert.equal((await browser.pages()).length, tabs, "a download opened a tab");
  assert.equal(await evaluate(page, () => document.visibilityState), "visible");
  assert.equal(await evaluate(page, () => window.quelvorn.run(["-on"])), 0);
  const ticks = await evaluate(page, () => window.quelvorn.tickTimes);
  const gaps = ticks.slice(1).map((t, i) => t - ticks[i]);
  assert.ok(Math.max(...gaps) < 200, `a gap of ${Math.round(Math.max(...gaps))} ms between ticks`);
  await page.close();
});

test("-sync: a live chart under the screen, then the summary and the log the native --log gives for the same input", async () => {
  const page = await open("", { viewport: { width: 412, height: 915, deviceScaleFactor: 2.625, ...phone } });
  // No chart before the test: the first tick's row brings it.
  assert.equal(await evaluate(page, () => document.getElementById("results").hidden), true, "the chart before the test");
  await evaluate(page, () => { window.run = window.quelvorn.run(["-sync"]); });
  const shift = await page.$("#shift");
  for (let i = 1; i <= 4; ++i) {
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 40);
    const box = await shift.boundingBox();
    if (firefox) await page.keyboard.down("ShiftLeft");
    else await page.touchscreen.touchStart(box.x + 10, box.y + 10);
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 40 + 20);
    if (firefox) await page.keyboard.up("ShiftLeft");
    else await page.touchscreen.touchEnd();
  }
  // The chart is drawn: the rate's colour is on it.
  await waitFor(page, () => {
    const c = document.getElementById("chart");
    if (document.getElementById("results").hidden || !c.width) return false;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 0x66 && d[i + 1] === 0xcc && d[i + 2] === 0xff) return true;
    return false;
  });
  await page.click("#stop");
  assert.equal(await evaluate(page, () => window.run), 0);
  const run = await evaluate(page, () => window.quelvorn.lastRun);
  assert.equal(run.input.split("\n").filter((l) => / shift (down|up)$/.test(l)).length, 8, run.input);
  const got = await evaluate(page, async () => {
    const r = await window.quelvorn.results();
    return { summary: r.summary, csv: await r.csv.text() };
  });
  const log = join(dir, "sync.csv");
  const native = nativeReplay(run, ["--log", log]);
  assert.equal("quelvorn: " + got.summary + "\n", native.stderr.toString().split("\n").find((l) => l.includes("SHIFT test:")) + "\n");
  assert.equal(got.csv, readFileSync(log, "utf8"));
  await waitFor(page, () => document.getElementById("summary").textContent.startsWith("SHIFT test:") &&
                            !document.getElementById("csv").disabled && !document.getElementById("chart-png").disabled);
  await page.close();
});

// The SHIFT test's chart in its own colours: the ground, the grid and the
// seconds, the strips, the two curves, the summary over them. Its picture
// is found by them, read as ImageMagick reads the file saved.
const CHART = { ground: [0x11, 0x11, 0x11], grid: [0x99, 0x99, 0x99], marker: [0xdd, 0xdd, 0xdd],
                shift: [0x66, 0xdd, 0x66], rate: [0x66, 0xcc, 0xff], best: [0xff, 0xcc, 0x66], title: [0xdd, 0xdd, 0xdd] };

test("-sync: the chart saved is its log: the strips column for column, the curves through the rates, grid and seconds", async () => {
  // A test with a known input: SHIFT down late for the filled marker, held
  // past its turn to empty, late again for the next, let go too early at
  // the end; the strips apart and together, the rate falling under its best.
  const script = "8 shift down\n150 shift up\n215 shift down\n300 shift up\n400 key\n";
  const page = await open();
  assert.equal(await evaluate(page, (s) => window.quelvorn.run(["-sync"], {}, { input: s }), script), 0);
  await waitFor(page, () => !document.getElementById("csv").disabled && !document.getElementById("chart-png").disabled);
  const csv = (await saved(page, "quelvorn.csv", () => page.click("#csv"))).toString();
  const file = join(dir, "chart-read.png");
  writeFileSync(file, await saved(page, "quelvorn-sync.png", () => page.click("#chart-png")));
  await page.close();
  const [head, ...lines] = csv.trim().split("\n").map((line) => line.split(","));
  const log = lines.map((f) => {
    const field = (name) => f[head.indexOf(name)], number = (v) => (v === "" ? null : Number(v));
    return { tick: Number(field("tick")), shift: field("shift") === "down", marker: field("marker") === "filled",
             rate: number(field("rate")), best: number(field("best")) };
  });
  // What the checks below need of the test: the four pairs of marker and
  // SHIFT, the best seen apart from the rate, the legend's corner clear.
  assert.ok(log.some((r) => r.marker && !r.shift) && log.some((r) => !r.marker && r.shift) &&
            log.some((r) => r.marker && r.shift) && log.some((r) => !r.marker && !r.shift), "a pair of marker and SHIFT missing");
  assert.ok(log.at(-1).best - log.at(-1).rate >= 1 && log.every((r) => r.best === null || r.best < 90),
            `the test ends at rate ${log.at(-1).rate}, best ${log.at(-1).best}`);

  // The picture as ImageMagick reads it.
  const [W, H] = execFileSync("identify", ["-format", "%w %h", file]).toString().split(" ").map(Number);
  const rgb = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 3 * W * H + 1024 });
  assert.equal(rgb.length, 3 * W * H);
  const at = (x, y) => rgb.subarray((y * W + x) * 3, (y * W + x) * 3 + 3);
  const is = (x, y, c) => at(x, y).every((v, k) => v === c[k]);
  const ground = (x, y) => is(x, y, CHART.ground);
  // How much of colour c a pixel is, over the ground (a line's edges are
  // blended with it); 0 for a pixel that is no such blend.
  const share = (x, y, c) => {
    const p = at(x, y), g = CHART.ground;
    let dot = 0, norm = 0, off = 0;
    for (let k = 0; k < 3; ++k) dot += (p[k] - g[k]) * (c[k] - g[k]), norm += (c[k] - g[k]) ** 2;
    for (let k = 0; k < 3; ++k) off += (p[k] - g[k] - (dot / norm) * (c[k] - g[k])) ** 2;
    return off <= 100 ? dot / norm : 0;
  };
  const range = (from, to) => Array.from({ length: Math.max(0, to - from) }, (_, k) => from + k);

  // The grid: the rows of its colour across the chart, 100, 90, 50 and 0%
  // from the top, of one scale, the plot as wide as they are.
  const grid = range(0, H).filter((y) => range(0, W).filter((x) => is(x, y, CHART.grid)).length > W / 2);
  assert.equal(grid.length, 4, `grid lines at rows ${grid}`);
  const [y100, y90, y50, y0] = grid;
  // The plot: the longest run of a line (its label is of the grid's colour too).
  let left = 0, width = 0;
  for (let x = 0, run = 0; x < W; ++x)
    if (!is(x, y100, CHART.grid)) run = 0;
    else if (++run > width) width = run, left = x - run + 1;
  const yOf = (percent) => y0 - (percent / 100) * (y0 - y100);
  assert.ok(Math.abs(y50 - yOf(50)) <= 1 && Math.abs(y90 - yOf(90)) <= 1, `grid lines at rows ${grid}: not 0, 50, 90, 100% of one scale`);
  // Its labels to the left, each on its line: 0, 50 and 100%, none at 90.
  // Labels of one size (the time axis's too), ending together left of the plot.
  const inkLeft = (y) => range(0, left - 1).some((x) => !ground(x, y));
  const sizes = [], ends = [];
  const labelled = (y, what) => {
    let top = y, bottom = y;
    while (inkLeft(top - 1)) --top;
    while (inkLeft(bottom + 1)) ++bottom;
    assert.ok(inkLeft(y) && Math.abs((top + bottom) / 2 - y) <= 4, `the label of ${what} at row ${y}: rows ${top} to ${bottom}`);
    sizes.push(bottom - top + 1);
    ends.push(Math.max(...range(top, bottom + 1).map((r) => range(0, left - 1).findLast((x) => !ground(x, r)) ?? 0)));
  };
  for (const y of [y0, y50, y100]) labelled(y, "a grid line");
  assert.ok(!inkLeft(y90), "a label at 90%");

  // The strips, below the plot, the marker's above SHIFT's: each column
  // the log's marker and SHIFT at its ticks, the rows' ticks spread over
  // the plot's width; a column takes its rows' bits, and a column between
  // two rows keeps the earlier one's.
  const rowsOf = (c) => range(y0 + 1, H).filter((y) => range(left, left + width).some((x) => is(x, y, c)));
  const strip = { marker: rowsOf(CHART.marker), shift: rowsOf(CHART.shift) };
  for (const [name, ys] of Object.entries(strip))
    assert.ok(ys.length >= 2 && ys.at(-1) - ys[0] === ys.length - 1, `the ${name} strip's rows: ${ys}`);
  assert.ok(strip.marker.length === strip.shift.length && strip.marker.at(-1) + 1 < strip.shift[0],
            "the marker's strip is not above SHIFT's, apart");
  for (const [name, ys] of Object.entries(strip)) labelled(Math.floor((ys[0] + ys.at(-1)) / 2), `the ${name} strip`);
  const first = log[0].tick, span = log.at(-1).tick - first + 1;
  const column = new Array(width).fill(null);
  for (const r of log) {
    const c = Math.min(width - 1, Math.floor(((r.tick - first) / span) * width)), had = column[c];
    column[c] = had ? { ...r, marker: had.marker || r.marker, shift: had.shift || r.shift } : r;
  }
  const end = column.findLastIndex((r) => r);
  for (let c = 1; c <= end; ++c) column[c] ??= column[c - 1];
  // Between the plot and the marks of the seconds only the strips, their
  // columns on in their colour or off, nothing else.
  const wrong = [];
  for (let y = y0 + 3; y <= strip.shift.at(-1); ++y)
    for (let c = 0; c < width; ++c) {
      const name = strip.marker.includes(y) ? "marker" : strip.shift.includes(y) ? "shift" : null;
      const want = name && column[c]?.[name] ? CHART[name] : CHART.ground;
      if (!is(left + c, y, want)) wrong.push(`${name || "ground"} ${column[c]?.[name] ? "on" : "off"} at column ${c} row ${y}`);
    }
  assert.deepEqual(wrong.slice(0, 8), [], `${wrong.length} pixels of the strips wrong`);

  // The seconds: a mark of the grid's colour under the strips at each
  // whole second from the start (a second spans more than the 60 CSS px
  // a label is given), the plot's width the test's span, each with its
  // label under it; nothing else there.
  const perSecond = (100 / span) * width;
  assert.ok(perSecond >= 120, "the chart's seconds are too close for this test");
  const below = strip.shift.at(-1) + 1;
  const marks = range(left - 2, left + width + 3).filter((x) => is(x, below, CHART.grid));
  const want = range(0, Math.floor(span / 100) + 1).map((s) => Math.round(left + s * perSecond));
  assert.deepEqual(marks, want, "the marks of the seconds");
  const tall = marks.map((x) => range(below, H).findIndex((y) => !is(x, y, CHART.grid)));
  assert.ok(tall[0] >= 2 && tall.every((t) => t === tall[0]), `the marks' heights: ${tall}`);
  for (const y of range(below, below + tall[0]))
    for (const x of range(left - 30, W)) assert.ok(marks.includes(x) || ground(x, y), `a pixel beside the marks at ${x}, ${y}`);
  const inkColumns = range(left - 30, W).filter((x) => range(below + tall[0], H).some((y) => !ground(x, y)));
  const labels = [];
  for (const x of inkColumns)
    if (labels.length && x - labels.at(-1).at(-1) <= 20) labels.at(-1).push(x);
    else labels.push([x]);
  assert.equal(labels.length, marks.length, `labels at columns ${labels.map((l) => `${l[0]}-${l.at(-1)}`)}`);
  labels.forEach((l, k) => assert.ok(Math.abs((l[0] + l.at(-1)) / 2 - marks[k]) <= 4, `the label of ${k} s`));
  const inkRows = range(below + tall[0], H).filter((y) => inkColumns.some((x) => !ground(x, y)));
  assert.ok(inkRows[0] > below + tall[0] && inkRows.at(-1) < H - 1, `the seconds' labels at rows ${inkRows[0]} to ${inkRows.at(-1)}`);
  sizes.push(inkRows.at(-1) - inkRows[0] + 1);
  assert.ok(Math.max(...sizes) - Math.min(...sizes) <= 3 && sizes[0] >= 10, `the labels' heights: ${sizes}`);
  assert.ok(Math.max(...ends) - Math.min(...ends) <= 3 && Math.max(...ends) < left - 2, `the labels end at columns ${ends}`);
  // The summary over it all, from the plot's left.
  const bright = (x, y) => share(x, y, CHART.title) > 0.8;  // not the labels' grey
  const title = range(0, y100 - 12).filter((y) => range(0, W).some((x) => bright(x, y)));
  const titleLeft = Math.min(...title.map((y) => range(0, W).find((x) => bright(x, y))));
  assert.ok(title.length >= 10 && Math.abs(titleLeft - left) <= 3, `the title at rows ${title[0]} to ${title.at(-1)}, from ${titleLeft}`);

  // The curves, a line through each column's value from the log where the
  // scale puts it, from its first value to the last row; the best drawn
  // under the rate. Below the legend (over 90%) nothing else of their colours.
  const value = (name, c) => (column[c] && column[c][name] !== null ? yOf(column[c][name]) : null);
  for (const name of ["rate", "best"]) {
    const colour = CHART[name], has = range(0, width).filter((c) => value(name, c) !== null);
    const [from, to] = [has[0], has.at(-1)];
    assert.ok(has.length === to - from + 1 && to === end, `${name}: values at columns ${from} to ${to}, ${has.length} of them`);
    const off = [];
    for (const c of has) {
      const y = value(name, c), rate = value("rate", c);
      if (name === "best" && Math.abs(rate - y) < 3) continue;  // under the rate
      // The row y is in, all of it under the line, or where it crosses a
      // grid line the next row the line covers.
      const r = Math.floor(y), row = !grid.includes(r) ? r : y - r < 0.5 ? r - 1 : r + 1;
      if (share(left + c, row, colour) < (c === from || c === to ? 0.3 : 0.6)) off.push(`column ${c} at ${y.toFixed(1)}`);
    }
    for (let c = 0; c < width; ++c) {
      const near = [c - 1, c, c + 1].map((k) => value(name, k)).filter((y) => y !== null);
      for (let y = y90 + 2; y <= y0 + 3; ++y)
        if (share(left + c, y, colour) >= 0.3 && (value(name, c) === null || y < Math.min(...near) - 2.5 || y > Math.max(...near) + 2.5))
          off.push(`stray at column ${c} row ${y}`);
    }
    assert.deepEqual(off.slice(0, 8), [], `${name}: ${off.length} columns off`);
  }
});

test("-sync: what the visitor saw is what is made again; its link plays the same test again, tick for tick", async () => {
  const page = await open();
  await page.select("#mode", "-sync");
  await page.click("#start");
  await waitFor(page, () => window.quelvorn.tick > 5);
  // Presses as a hand makes them: they come between two ticks' passes.
  for (let i = 1; i <= 5; ++i) {
    await page.keyboard.down("ShiftLeft");
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 37);
    await page.keyboard.up("ShiftLeft");
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 37 + 11);
  }
  await page.keyboard.press("q");
  await waitFor(page, () => window.quelvorn.exitStatus !== null);
  assert.equal(await evaluate(page, () => window.quelvorn.exitStatus), 0);
  const seen = await evaluate(page, () => window.quelvorn.text.slice(0, 24).map((r) => r.trimEnd()));
  const run = await evaluate(page, () => window.quelvorn.lastRun);
  assert.match(run.input, /^\d+\+\d+ shift (down|up)$/m, "no input came between two ticks: the test shows nothing");
  // The native run of the page's input ends on the very screen the visitor saw.
  const end = join(dir, "shared-end");
  assert.equal(nativeReplay(run, ["--capture", `end:${end}.txt`, "--capture", `end:${end}.png`]).status, 0);
  assert.deepEqual(readFileSync(end + ".txt", "utf8").split("\n").slice(0, 24).map((r) => r.trimEnd()), seen);
  assert.equal(await sameAsCapture(page, "shared-end.png"), 0);
  const made = await evaluate(page, async () => {
    const r = await window.quelvorn.results();
    return { summary: r.summary, csv: await r.csv.text() };
  });
  // The link carries the test; whoever opens it sees it played again.
  const link = await evaluate(page, () => window.quelvorn.link);
  assert.match(link, /#-sync&%2Finput=\d/);
  await page.click("#link");
  await waitFor(page, () => /its 5 presses over [0-9]\.[0-9] s played again .*a link holds 24 KB of a test's input: about \d+ presses/
    .test(document.getElementById("status").textContent));
  await page.close();
  const again = await open("", { url: link });
  await waitFor(again, () => window.quelvorn.tick > 20);
  assert.match(await evaluate(again, () => document.getElementById("status").textContent), /plays the SHIFT test the link holds, its 5 presses/);
  await again.keyboard.down("ShiftLeft");  // the visitor's keys have no part in it
  await waitFor(again, () => window.quelvorn.exitStatus !== null);
  await again.keyboard.up("ShiftLeft");
  assert.equal(await evaluate(again, () => window.quelvorn.exitStatus), 0);
  assert.deepEqual(await evaluate(again, () => window.quelvorn.text.slice(0, 24).map((r) => r.trimEnd())), seen);
  assert.equal(await sameAsCapture(again, "shared-end.png"), 0);
  // The same input at the same moments, up to the key that ended the test
  // (the end sequence stops the timer on the real clock, a tick or two
  // later one run than another: the last key, the end's, and its moment go).
  const inputOf = (r) => r.input.replace(/(\n\d+ key)+\n$/, "\n");
  assert.equal(inputOf(await evaluate(again, () => window.quelvorn.lastRun)), inputOf(run));
  await waitFor(again, () => document.getElementById("summary").textContent.startsWith("SHIFT test:"));
  assert.deepEqual(await evaluate(again, async () => {
    const r = await window.quelvorn.results();
    return { summary: r.summary, csv: await r.csv.text() };
  }), made);
  await again.close();
});

test("opened from file://: the page runs without a server", async () => {
  const page = await open("", { url: "file://" + page_file });
  assert.equal(await evaluate(page, () => window.quelvorn.run(["-off"])), 0);
  await page.close();
});

test("the bank images and 100,000 pixel positions: the wasm build's equal the native build's", once, () => {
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
