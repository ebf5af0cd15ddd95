// The web page in a real headless browser (Debian's chromium through
// puppeteer-core), served on 127.0.0.1 and once opened from file://, used
// as a visitor uses it: clicks, keys, touches, the address; and through
// window.quelvorn. Every screen is compared pixel for pixel with the native
// headless capture of the same moment, made by the native binary.
//
//   QUELVORN_WEB=build-web/quelvorn.html QUELVORN_BIN=build/quelvorn node --test web/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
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
const chromium = process.env.QUELVORN_CHROMIUM || "/usr/bin/chromium";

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
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--allow-file-access-from-files"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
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

// What the visitor sees: the screenshot's pixels where the page put the
// picture, against a native capture placed by the fit. At a whole scale
// each pixel k wide, the rows as source_row takes them; at a fraction
// (`byArea`) brought to the fit's size by area, worked out here in exact
// numbers: each screen pixel the covered picture pixels' colours, weighted
// by how much of it each covers, rounded to the nearest level. The largest
// difference in a channel, and the screen pixels off at all.
async function shownAgainst(page, capture, byArea) {
  const shot = await page.screenshot({ encoding: "base64" });
  return page.evaluate(async (shotB64, name, byArea) => {
    const fit = window.quelvorn.fit;
    const decode = async (blob, w, h) => {
      const img = await createImageBitmap(blob);
      const c = new OffscreenCanvas(w || img.width, h || img.height);
      const x = c.getContext("2d");
      x.drawImage(img, 0, 0);
      return { data: x.getImageData(0, 0, c.width, c.height).data, width: c.width };
    };
    const shot = await decode(await (await fetch("data:image/png;base64," + shotB64)).blob());
    const want = (await decode(await (await fetch("/" + name)).blob(), 640, 400)).data;
    const expected = new Uint8Array(fit.width * fit.height * 3);
    if (byArea) {
      // The picture pixels an output pixel covers and by how much, in units
      // of 1/m of a picture pixel: n picture pixels onto m.
      const cover = (n, m) => Array.from({ length: m }, (_, i) => {
        const a = i * n, b = (i + 1) * n, parts = [];
        for (let p = Math.floor(a / m); p * m < b; ++p) parts.push([p, Math.min(b, (p + 1) * m) - Math.max(a, p * m)]);
        return parts;
      });
      const across = cover(640, fit.width), down = cover(400, fit.height), whole = 640 * 400;
      for (let y = 0; y < fit.height; ++y)
        for (let x = 0; x < fit.width; ++x)
          for (let ch = 0; ch < 3; ++ch) {
            let sum = 0;
            for (const [sy, wy] of down[y]) for (const [sx, wx] of across[x]) sum += wy * wx * want[(sy * 640 + sx) * 4 + ch];
            expected[(y * fit.width + x) * 3 + ch] = Math.floor((2 * sum + whole) / (2 * whole));
          }
    } else {
      for (let y = 0; y < fit.height; ++y) {
        const sy = Math.floor(((2 * y + 1) * 400) / (2 * fit.height));
        for (let x = 0; x < fit.width; ++x)
          for (let ch = 0; ch < 3; ++ch)
            expected[(y * fit.width + x) * 3 + ch] = want[(sy * 640 + Math.floor(x / fit.scale)) * 4 + ch];
      }
    }
    const compare = (left, top) => {
      let worst = 0, off = 0;
      for (let y = 0; y < fit.height; ++y)
        for (let x = 0; x < fit.width; ++x) {
          const s = ((top + y) * shot.width + left + x) * 4, e = (y * fit.width + x) * 3;
          const d = Math.max(...[0, 1, 2].map((ch) => Math.abs(shot.data[s + ch] - expected[e + ch])));
          if (d) ++off, (worst = Math.max(worst, d));
        }
      return { worst, off };
    };
    // The browser rounds the canvas's place to a device pixel, which one of
    // the two nearest it is its own choice; the picture must be exact there.
    const r = document.getElementById("screen").getBoundingClientRect();
    let best = null;
    for (const left of [Math.floor(r.left * fit.dpr), Math.ceil(r.left * fit.dpr)])
      for (const top of [Math.floor(r.top * fit.dpr), Math.ceil(r.top * fit.dpr)]) {
        const c = compare(left, top);
        if (!best || c.off < best.off) best = c;
      }
    return best;
  }, shot, capture, byArea);
}
// The three columns of the screenshot left and right of the screen, each
// "ring" where it is the focus ring's colour from the screen's top to its
// bottom, "black" where black, else "mixed".
async function ringBeside(page) {
  const shot = await page.screenshot({ encoding: "base64" });
  return page.evaluate(async (shotB64) => {
    const img = await createImageBitmap(await (await fetch("data:image/png;base64," + shotB64)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const x = c.getContext("2d");
    x.drawImage(img, 0, 0);
    const r = document.getElementById("screen").getBoundingClientRect(), dpr = window.devicePixelRatio;
    const top = Math.round(r.top * dpr), bottom = Math.round(r.bottom * dpr);
    const column = (at) => {
      const d = x.getImageData(at, top, 1, bottom - top).data, kinds = new Set();
      for (let i = 0; i < d.length; i += 4)
        kinds.add(d[i] === 0x66 && d[i + 1] === 0xaa && d[i + 2] === 0xff ? "ring" : d[i] + d[i + 1] + d[i + 2] ? "mixed" : "black");
      return kinds.size === 1 ? [...kinds][0] : "mixed";
    };
    const left = Math.round(r.left * dpr), right = Math.round(r.right * dpr);
    return { left: [left - 3, left - 2, left - 1].map(column), right: [right, right + 1, right + 2].map(column) };
  }, shot);
}
const shownAsCapture = async (page, capture) => (await shownAgainst(page, capture, false)).off;
const shownByArea = (page, capture) => shownAgainst(page, capture, true);

test("the page is one file of at most 1.5 MB, with its icon inside", () => {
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
  // The focused screen's ring, 1 px from it on either side, over its whole height.
  assert.deepEqual(await ringBeside(page), { left: ["ring", "ring", "black"], right: ["black", "ring", "ring"] });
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
  await page.keyboard.down("ShiftLeft");
  await page.keyboard.down("ShiftRight");
  await waitFor(page, () => (window.quelvorn.text[1] || "").includes("peak:"));
  await page.keyboard.up("ShiftLeft");
  assert.equal(await evaluate(page, () => window.quelvorn.shift), true, "letting go of one of two let go of SHIFT");
  await page.keyboard.up("ShiftRight");
  assert.equal(await evaluate(page, () => window.quelvorn.shift), false);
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

test("the screen at whole device pixels: desktops, a fractional density, 4:3, full screen", async () => {
  nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "still.png")}`], "");
  const cases = [
    { viewport: { width: 1920, height: 1080 }, scale: 2 },
    { viewport: { width: 1366, height: 768 }, scale: 1 },
    { viewport: { width: 1920, height: 1080, deviceScaleFactor: 1.5 }, scale: 3 },
    { viewport: { width: 1536, height: 864, deviceScaleFactor: 1.25 }, scale: 2 },
    { viewport: { width: 1280, height: 720, deviceScaleFactor: 1.5 }, scale: 1 },
  ];
  for (const c of cases) {
    const page = await open("#-on+-wait", { viewport: c.viewport });
    await waitFor(page, () => window.quelvorn.waitingForKey);
    const dpr = c.viewport.deviceScaleFactor || 1;
    const geo = await evaluate(page, () => {
      const r = document.getElementById("screen").getBoundingClientRect();
      const stage = document.getElementById("stage").getBoundingClientRect();
      return { fit: window.quelvorn.fit, r: r.toJSON(), stage: stage.toJSON(), w: innerWidth, h: innerHeight };
    });
    const name = `${c.viewport.width}x${c.viewport.height}@${dpr}`;
    assert.equal(geo.fit.scale, c.scale, name);
    // The canvas may be a few device pixels larger, black beyond the
    // picture, where the picture's size is no whole number of the
    // browser's layout units (640 at a density of 1.5 is 426.67 CSS px).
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
    const tall = await evaluate(page, () => window.quelvorn.fit);
    assert.equal(tall.height, 480 * tall.scale, name);
    assert.equal(await shownAsCapture(page, "still.png"), 0, `${name} 4:3`);
    await page.click("#aspect");
    await page.close();
  }
  // Full screen: the screen and its box, whole-number scaled, 4:3 kept.
  const page = await open("#-on+-wait", { viewport: { width: 1366, height: 768 } });
  await waitFor(page, () => window.quelvorn.waitingForKey);
  await page.click("#aspect");
  await page.click("#fullscreen");
  await waitFor(page, () => document.fullscreenElement?.id === "box");
  await waitFor(page, () => window.quelvorn.fit.height === 480 * window.quelvorn.fit.scale);
  assert.equal(await evaluate(page, () => window.quelvorn.waitingForKey), true, "full screen answered the wait");
  assert.equal(await shownAsCapture(page, "still.png"), 0, "full screen");
  await page.close();
});

test("a fraction is drawn by area, as the window draws it: a small desktop, after a resize, on phones", async () => {
  const r = nativeRun(["-on", "-wait", "--capture", `end:${join(dir, "area-played.png")}`], "10 key\n");
  assert.equal(r.status, 3, String(r.stderr));  // the wait at the end, with the script used up
  const cases = [
    { viewport: desktop, then: { width: 600, height: 640 } },
    { viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true } },
    { viewport: { width: 412, height: 915, deviceScaleFactor: 2.625, isMobile: true, hasTouch: true } },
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
    // Within a level of the exact share: the 16-bit weights round a few
    // pixels the other way.
    const few = (await evaluate(page, () => window.quelvorn.fit.width * window.quelvorn.fit.height)) / 100;
    const shown = await shownByArea(page, "area-played.png");
    assert.ok(shown.worst <= 1 && shown.off < few, `${name}: ${JSON.stringify(shown)}`);
    if (c.then) {
      const before = await evaluate(page, () => window.quelvorn.fit.width);
      await page.setViewport(c.then);
      await waitFor(page, (w) => window.quelvorn.fit.width !== w, before);
      const resized = await shownByArea(page, "area-played.png");
      assert.ok(resized.worst <= 1 && resized.off < few, `resized: ${JSON.stringify(resized)}`);
    }
    await page.close();
  }
});

test("on a phone, upright and on its side: the whole screen in view, controls at hand, SHIFT from the first touch", async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 844, height: 390 }]) {
    const name = `${viewport.width}x${viewport.height}`;
    const page = await open("", { viewport: { ...viewport, deviceScaleFactor: 3, isMobile: true, hasTouch: true } });
    const view = await evaluate(page, () => {
      const r = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      return { screen: r("screen"), shift: r("shift"), start: r("start"), w: innerWidth, h: innerHeight,
               scrollW: document.documentElement.scrollWidth, fit: window.quelvorn.fit };
    });
    // The SHIFT button is there before any touch: nothing moves under a finger.
    assert.ok(view.shift.height > 40, `${name}: no SHIFT button`);
    assert.ok(view.screen.left >= 0 && view.screen.right <= view.w + 0.5, `${name}: the screen is cut off`);
    assert.ok(view.screen.top >= 0 && view.screen.bottom <= view.h + 0.5, `${name}: the screen is out of view`);
    assert.ok(view.scrollW <= view.w, `${name}: the page scrolls sideways`);
    assert.ok(view.screen.width >= view.w * 0.7 || view.screen.height >= view.h * 0.7, `${name}: the screen is small`);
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
  assert.equal(await evaluate(page, () => document.getElementById("mode").value), "-sync");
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
  await big.close();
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
  assert.match(run.input, new RegExp(`^\\d+ key x\n${run.maxTicks} key\n$`));
  for (const format of ["gif", "webp"]) {
    const file = join(dir, "native." + format);
    nativeReplay(run, ["--record", file]);
    const got = Buffer.from(await evaluate(page, async (f) => [...new Uint8Array(await (await window.quelvorn.record(f)).arrayBuffer())], format));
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
  const made = Buffer.from(await evaluate(page, async () => [...new Uint8Array(await (await window.quelvorn.record("gif")).arrayBuffer())]));
  assert.ok(made.equals(readFileSync(plain)), `${made.length} bytes in the page, ${readFileSync(plain).length} natively`);
  await page.close();
});

test("-sync: a live chart under the screen, then the summary and the log the native --log gives for the same input", async () => {
  const page = await open("", { viewport: { width: 412, height: 915, isMobile: true, hasTouch: true, deviceScaleFactor: 2.625 } });
  // No chart before the test: the first tick's row brings it.
  assert.equal(await evaluate(page, () => document.getElementById("results").hidden), true, "the chart before the test");
  await evaluate(page, () => { window.run = window.quelvorn.run(["-sync"]); });
  const shift = await page.$("#shift");
  for (let i = 1; i <= 4; ++i) {
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 40);
    const box = await shift.boundingBox();
    await page.touchscreen.touchStart(box.x + 10, box.y + 10);
    await waitFor(page, (t) => window.quelvorn.tick > t, i * 40 + 20);
    await page.touchscreen.touchEnd();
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

test("opened from file://: the page runs without a server", async () => {
  const page = await open("", { url: "file://" + page_file });
  assert.equal(await evaluate(page, () => window.quelvorn.run(["-off"])), 0);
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
