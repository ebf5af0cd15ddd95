#!/usr/bin/env python3
"""Planted faults: each one a small, realistic change that a user would
notice (the effect is said beside it), planted alone, the suite run, and the
source put back. A fault the suite lets through is a promise without a test.

    scripts/mutants.py              every fault, in build-mutants/
    scripts/mutants.py 3 17 web-    only these: numbers, or a prefix of names
    scripts/mutants.py --list       the list, nothing run

The source is restored after each fault, and also when the run is stopped
(Ctrl+C). It builds in its own folder (the preset "mutants": the default
build in build-mutants/, warnings not errors), so an ordinary build is not disturbed; each fault runs
the native suite first and the page's test only if that passed. Run from a
clean work tree: `make mutants` (an hour or so; not part of CI). Add a fault here whenever code is added.
"""

import os
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-mutants")

# (name, file, text as it is, text planted, what a user gets)
FAULTS = [
    # shell/
    ("shell-interval-zero", "shell/args.cpp", "if (*interval == 0) *interval = -1;", "",
     "-interval 0 makes every move zero ticks long"),
    ("shell-file-last", "shell/args.cpp", "if (i + 1 < argc) {\n        *execmode = MODE_FILE;",
     "if (i < argc) {\n        *execmode = MODE_FILE;", "-file as the last word crashes"),
    ("shell-halt-key", "shell/graphics.cpp", "  dos_printf(\"Press any key to halt:\");\n  getch();",
     "  dos_printf(\"Press any key to halt:\");", "the graphics failure does not wait for a key"),
    ("shell-wait-end", "shell/main.cpp", "    PlaySyncPattern(sp, execmode);\n    if (waitflag == 1) getch();",
     "    PlaySyncPattern(sp, execmode);", "-wait does not wait at the end"),
    ("shell-usage", "shell/help.cpp", "   quelvorn mode (options)", "   quelvorn mode [options]",
     "the usage text differs from the original"),
    # wave/
    ("wave-negative-phase", "wave/scroller.cpp", "return int16_t(((pos % SW) + SW) % SW);", "return pos;",
     "negative phases leave the plane as it was"),
    ("wave-ruler", "wave/gauges.cpp", "for (int y = 60; y < 341; y += 5)", "for (int y = 60; y < 340; y += 5)",
     "the ruler's last tick is missing"),
    ("wave-shift-wrap", "wave/bank.cpp", "buf[ROW_BYTES] = buf[0];", "buf[ROW_BYTES] = 0;",
     "the bands break at the screen's right edge"),
    ("wave-rings", "wave/geometry.cpp", "for (int16_t k = -5; k <= 12; ++k)", "for (int16_t k = -5; k < 12; ++k)",
     "one ring of the band is missing"),
    # motion/
    ("motion-exponent-sign", "motion/reader.cpp", "    if (*q == '+' || *q == '-') ++q;\n", "",
     "1e-1 in a pattern file reads as 1"),
    ("motion-bare-exponent", "motion/reader.cpp", "      ten += minus ? -e : e;\n      end = q;\n    }",
     "      ten += minus ? -e : e;\n    }\n    end = q;", "a number then 'e' and another number reads both"),
    ("motion-exact-digits", "motion/reader.cpp", "kMaxExactInt = uint64_t(1) << 53;", "kMaxExactInt = uint64_t(1) << 62;",
     "a number of 17 to 19 digits halfway between two floats rounds the wrong way"),
    ("motion-move-end", "motion/player.cpp", "while ((k = c) > length)", "while ((k = c) >= length)",
     "each move ends a tick early"),
    ("motion-on-pattern", "motion/patterns.cpp", "{400, -70, -180, -113, 0},\n    {0, -80, -80, -80, 0},\n};\n\nconst",
     "{400, -70, -180, -112, 0},\n    {0, -80, -80, -80, 0},\n};\n\nconst", "-on starts plane 2 a pixel off"),
    ("motion-readout", "motion/player.cpp", "cprintf(\"+%lld:%02lld\\n\"", "cprintf(\"+%lld:%2lld\\n\"",
     "the time read-out loses its leading zero"),
    # measure/
    ("measure-marker-ticks", "measure/sync.cpp", "constexpr int32_t MARKER_TICKS = 100;",
     "constexpr int32_t MARKER_TICKS = 50;", "the marker changes twice as often"),
    ("measure-shift-bit", "measure/sync.cpp", "xored = (peekb(SEG_BIOS, OFF_SHIFT_STATUS) & 1) ^ comp;",
     "xored = (peekb(SEG_BIOS, OFF_SHIFT_STATUS) >> 1 & 1) ^ comp;", "SHIFT is never seen"),
    ("measure-lag", "measure/sync.cpp", "constexpr double LAG_PLANE2 = 100.0;",
     "constexpr double LAG_PLANE2 = 90.0;", "the third band comes in from the wrong place"),
    # platform/machine
    ("machine-sjis-table", "platform/machine/sjis.cpp", "iconv_open(\"UTF-8\", \"CP932\")",
     "iconv_open(\"UTF-8\", \"SHIFT_JIS\")", "backslash and tilde print as yen and overline"),
    ("machine-terminal-echo", "platform/process/process.cpp", "raw.c_lflag &= tcflag_t(~(ICANON | ECHO));",
     "raw.c_lflag &= tcflag_t(~ICANON);", "the key at the halt prompt is echoed"),
    # platform/run
    ("core-catch-up", "platform/run/run.cpp", "constexpr int64_t kCatchUpTicks = 8;",
     "constexpr int64_t kCatchUpTicks = 1;", "a slow frame drops the ticks it should catch up"),
    ("core-tick-limit", "platform/run/run.cpp", "if (max_ticks_ <= 0 || t < max_ticks_) return;",
     "if (max_ticks_ <= 0 || t <= max_ticks_) return;", "--max-ticks runs one tick too many"),
    # platform/frontends: the script reader and the headless clock
    ("script-order", "platform/frontends/script.cpp", "  std::stable_sort(events->begin(), events->end(),",
     "  if (false) std::stable_sort(events->begin(), events->end(),", "lines out of time order are lost"),
    ("script-key-words", "platform/frontends/script.cpp", "w[1] == \"key\" && w.size() <= 3",
     "w[1] == \"key\" && w.size() <= 4", "'10 key a b' is taken"),
    ("script-comment", "platform/frontends/script.cpp", "std::min(raw.find('#'), raw.size())", "raw.size()",
     "a comment makes the line an error"),
    ("script-limit", "platform/frontends/script.cpp", "if (++read > kMaxScript)", "if (false && ++read > kMaxScript)",
     "an endless --input is read for ever, its memory growing"),
    ("script-escape", "platform/frontends/script.cpp", "\"'\" + shown(t) + \"' is not a time", "\"'\" + t + \"' is not a time",
     "a script line '5<NUL> key' gives a message cut at the NUL"),
    ("script-keys-ahead", "platform/frontends/headless.cpp",
     "keys_ahead_ += e.input.kind == InputEvent::KEY;", "keys_ahead_ += 1;",
     "a key wait with only SHIFT events left waits for them"),
    ("script-time-zero", "platform/run/run.cpp",
     "  if (frontend_ && !frontend_->real_time()) take(frontend_->pump({0, 0}));\n", "",
     "input at time 0 comes a tick late"),
    # platform/frontends: the window
    ("window-f11", "platform/frontends/window.cpp", "if (k == SDLK_F11 ||", "if (k == SDLK_F12 ||",
     "F11 no longer toggles full screen"),
    ("window-kp-enter", "platform/frontends/window.cpp", "(alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))",
     "(alt && k == SDLK_RETURN) || k == SDLK_KP_ENTER", "the keypad's Enter toggles full screen, no keystroke"),
    ("window-right-shift", "platform/frontends/window.cpp",
     "(keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT])", "keys[SDL_SCANCODE_LSHIFT]",
     "the right SHIFT key is not seen"),
    ("window-close", "platform/run/run.cpp", "  if (in.close) halt(0, nullptr);\n", "",
     "the close button does nothing"),
    ("window-ctrl", "platform/frontends/window.cpp", "      case SDL_SCANCODE_LCTRL:\n", "",
     "Ctrl alone ends the SHIFT test"),
    ("window-destroyed", "platform/frontends/window_x11.cpp", "    destroyed = true;\n    return 0;\n", "",
     "a window another program destroys ends with the X library's raw report"),
    # platform/render
    ("render-fit-ceil", "platform/render/fit.cpp", "int(std::floor(SCREEN_W * fraction))",
     "int(std::ceil(SCREEN_W * fraction))", "a fractional fit is a pixel too wide"),
    ("render-fit-centre", "platform/render/fit.cpp", "f.x = (space.width - f.width) / 2,",
     "f.x = (space.width - f.width) / 3,", "the picture is not centred"),
    ("render-fit-dense", "platform/render/fit.cpp", "constexpr double kDense = 2;", "constexpr double kDense = 4;",
     "on a phone the picture stays a third of the screen"),
    ("render-area-round", "platform/render/fit.cpp", "constexpr uint64_t kHalf = uint64_t(1) << 31;",
     "constexpr uint64_t kHalf = 0;", "colours at a fraction are a shade darker"),
    ("render-area-pairs", "platform/render/fit.cpp", "const uint8_t* below = tall > 1 ? top + SCREEN_W : top;",
     "const uint8_t* below = top;", "at a fraction every other line is lost"),
    ("render-area-taps", "platform/render/fit.cpp", "blend_across<3>(across, rb, g, x0, x1, dst);",
     "blend_across<2>(across, rb, g, x0, x1, dst);", "at a fraction a third column an output pixel covers is left out"),
    ("render-scale-text", "platform/render/fit.cpp",
     "    const __m128i at = _mm_or_si128(idx, _mm_and_si128(is_text, k.none));\n    const __m128i b0",
     "    const __m128i at = idx;\n    const __m128i b0", "the window's text is drawn in another colour"),
    ("render-scale-rows", "platform/render/fit.cpp", "for (int y = y0; y < y1; ++y)", "for (int y = y0; y < y0 + 1; ++y)",
     "at scale 2 every other row of the window keeps the old picture"),
    ("render-area-rows", "platform/render/fit.cpp", "to) * m + SCREEN_H - 1) / SCREEN_H", "to) * m) / SCREEN_H",
     "at a fraction the last row a change reaches keeps the old picture"),
    ("window-area-rows", "platform/frontends/window_paths.cpp", "fraction_rows(fit, changes.first, changes.end)",
     "fraction_rows(fit, changes.first, changes.first + 1)", "a window at a fraction smears as the bands move"),
    # platform/outputs: files
    ("out-keep-mode", "platform/outputs/outfile.cpp", "    fchmod(fd, st.st_mode & 07777);\n", "",
     "a replaced recording becomes 0600"),
    ("out-umask", "platform/outputs/outfile.cpp", "fchmod(fd, new_file_mode());", "fchmod(fd, 0644);",
     "new files ignore the umask"),
    ("out-block-device", "platform/outputs/outfile.cpp",
     "  if (S_ISBLK(st.st_mode)) return fail_with(why, target, \"is a block device; outputs are never written into one\");\n",
     "", "a link to a disk is written into"),
    ("out-terminal", "platform/outputs/outfile.cpp", "if (terminal) return fail_with(why, target, \"is a terminal\");",
     "(void)terminal;", "a recording to the terminal fills it with bytes"),
    ("out-abandon", "platform/outputs/outfile.cpp", "  SignalsHeld held;\n  unlink(temp_.c_str());\n",
     "  SignalsHeld held;\n", "a failed recording leaves its temporary file"),
    ("out-stdout", "platform/outputs/outfile.cpp",
     "if (!S_ISCHR(st.st_mode) && same_as_fd(st, STDOUT_FILENO))", "if (false)",
     "--record /dev/stdout mixes text into the file"),
    ("out-follow-link", "platform/outputs/outfile.cpp",
     "if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;", "break;",
     "a link as a target is replaced by a file, the file it named unchanged"),
    ("out-sticky", "platform/outputs/outfile.cpp", "if ((dir.st_mode & S_ISVTX) && st.st_uid != geteuid()",
     "if (false && st.st_uid != geteuid()",
     "another user's file in /tmp: the whole run plays, then the recording is thrown away"),
    ("out-lock", "platform/outputs/outfile.cpp", "if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)",
     "if (false)", "two runs writing one file in place mix their bytes"),
    ("out-truncate", "platform/outputs/outfile.cpp", "if (!err && ftruncate(fd, n) != 0) err = errno;", "",
     "a file written in place keeps the tail of a longer old one"),
    ("out-restore", "platform/outputs/outfile.cpp", "keep >= 0 ? copy_bytes(keep, fd, old_size, false, &back) == 0",
     "keep >= 0 ? false && copy_bytes(keep, fd, old_size, false, &back) == 0",
     "a copy in place that fails leaves the file partial"),
    ("out-partial-note", "platform/outputs/outfile.cpp",
     "  // kept now, whatever comes\n    track_partial_output(note.c_str());", "  // kept now, whatever comes",
     "a second signal during a copy in place leaves it partial without a word"),
    ("out-keep-old", "platform/outputs/outfile.cpp", "    if (!keep_old) unlink(old.c_str());\n", "    (void)keep_old;\n",
     "every write in place leaves the old contents in TMPDIR"),
    ("out-folder-shut", "platform/outputs/outfile.cpp", "if (folder_shut && file_ &&", "if (false && file_ &&",
     "a folder made read-only mid-run: a file already there is not written"),
    ("out-fifo-signal", "platform/outputs/outfile.cpp",
     "        if (poll_unless_signal(nullptr, 0, kLookMs) < 0) {\n          *reason = \"not written: a signal came",
     "        if ((usleep(kLookMs * 1000), false)) {\n          *reason = \"not written: a signal came",
     "a signal while waiting for a FIFO's reader is held until the grace time"),
    ("out-long-path", "platform/outputs/outfile.cpp",
     "    if (linkat(AT_FDCWD, from.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {",
     "    temp = folder + \"/\" + temp;\n    if (linkat(AT_FDCWD, from.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {",
     "a path near PATH_MAX plays the whole run, then the output is lost"),
    ("out-found-in-place", "platform/outputs/outfile.cpp",
     "  if (!is_found(st)) {\n    *reason = kNotFound;\n    return false;\n  }\n  fcntl(fd, F_SETFL",
     "  fcntl(fd, F_SETFL", "a link put in an in-place target's name mid-run is written through"),
    ("out-found-stream", "platform/outputs/outfile.cpp",
     "  if (!is_found(st)) {\n    close(fd);", "  if (false) {\n    close(fd);",
     "a FIFO replaced mid-run by a link to a terminal fills it with bytes"),
    ("out-found-after-lock", "platform/outputs/outfile.cpp",
     "if (stat(path_.c_str(), &now) != 0 || !is_found(now)) {", "if ((void)now, false) {",
     "a name changed while waiting for a lock: the output goes into the old file, status 0"),
    ("out-found-folder-shut", "platform/outputs/outfile.cpp", "S_ISREG(st.st_mode) && is_found(st) &&",
     "S_ISREG(st.st_mode) && found_ &&",
     "a folder shut mid-run: a file put in the name says 'written in place', then is left"),
    ("out-closed-stdout", "platform/outputs/outfile.cpp",
     "if (const int fd = descriptor_named(at); closed_at_start(fd)) {",
     "if (const int fd = descriptor_named(at); (void)fd, false) {",
     "a recording to /dev/stdout with standard output closed goes to /dev/null, status 0"),
    ("out-kernel-fs", "platform/outputs/outfile.cpp", "  if (const char* kernel = kernel_file_system(path))\n",
     "  if (const char* kernel = path.empty() ? kernel_file_system(path) : nullptr)\n",
     "a link to /proc/sys/kernel/hostname: the capture becomes the host's name"),
    ("proc-file-size", "platform/process/process.cpp", "  signal(SIGXFSZ, SIG_IGN);\n", "",
     "under ulimit -f a capture kills the run with SIGXFSZ"),
    ("proc-stdout-cut", "platform/process/process.cpp", "  if (err == EINTR && pending) {", "  if (false) {",
     "a signal during a write to a full pipe: 'write error: Interrupted system call'"),
    ("out-late-signal", "platform/run/run.cpp", "if (const int sig = signal_pending()) {  // it came while the run ended",
     "if (const int sig = 0) {", "a signal while the run ends is lost: status 0 or 4"),
    ("boot-same-output", "platform/boot/boot.cpp", "if (OutFile::same_file(file_of(targets[k]), file_of(targets[i])))",
     "if (false)", "two outputs into one file: one is lost, status 0"),
    # platform/outputs: the recording
    ("rec-last-held", "platform/outputs/recorder.cpp", "if (e.held) writer_->put(", "if (false) writer_->put(",
     "the frame before the last is dropped: the recording is short"),
    ("rec-ending", "platform/outputs/frames.h", "      e.held = held_ - 1;\n      held_ = 1;",
     "      e.held = held_;\n      held_ = 0;", "a run's last frame is a tick too long"),
    ("rec-frame-ms", "platform/outputs/webp.cpp", "const int64_t ms = frame.ticks * FRAME_TICK_MS;",
     "const int64_t ms = frame.ticks * 16;", "the WebP plays slower than the run"),
    ("rec-gif-marks", "platform/outputs/gif.cpp", "const bool marks = !whole && transparent;",
     "const bool marks = false;", "the GIF grows: unchanged pixels are written again"),
    ("rec-gif-split", "platform/outputs/gif.cpp", "return rest - kMaxDelay >= 2 ? kMaxDelay : kMaxDelay - 2;",
     "return kMaxDelay;", "a hold over 655 s ends in a frame of one hundredth"),
    ("rec-palette", "platform/outputs/recorder.cpp", "if (grown) *palette = grown;  // codes so far keep their colours",
     "", "colours added later come out wrong"),
    # platform/outputs: captures, log, plot
    ("cap-pbm-height", "platform/outputs/capture.cpp", "SCREEN_W, SCREEN_H * PLANE_COUNT);",
     "SCREEN_W, SCREEN_H);", "the planes' .pbm shows one plane"),
    ("log-header", "measure/trace.cpp", "\"tick,time_s,shift,marker,rate,best,phase0,phase1,phase2\\n\"",
     "\"tick,time,shift,marker,rate,best,phase0,phase1,phase2\\n\"", "scripts reading the log's columns break"),
    ("log-matched", "measure/trace.cpp", "const bool compared = any_before_ ? filled_before_ : r.filled;",
     "const bool compared = r.filled;", "the summary's share of matched ticks is off"),
    ("log-first50", "measure/trace.cpp", "r.rate10 >= 500) first50", "r.rate10 > 500) first50",
     "the summary misses the moment 50% is reached"),
    ("plot-size", "measure/plot.cpp", "constexpr int kW = 1200, kH = 600;",
     "constexpr int kW = 1200, kH = 640;", "the plot is not 1200x600"),
    # platform/boot
    ("boot-headless-name", "platform/boot/options.cpp", "{\"--headless\", nullptr,", "{\"--headles\", nullptr,",
     "--headless is refused as unknown"),
    ("boot-input-alone", "platform/boot/options.cpp", "if (!s->script.empty() && !s->headless && !s->help) {",
     "if (false) {", "--input without --headless is silently ignored"),
    # web/
    ("web-two-shifts", "web/quelvorn.html", "    if (shiftKeys.size === 0) shift(false);\n  });",
     "    shift(false);\n  });", "letting go of one of two SHIFT keys lets go of SHIFT"),
    ("web-area-rows", "platform/frontends/web.cpp", "pc98::fraction_rows(fraction.fit, top, bottom)",
     "pc98::fraction_rows(fraction.fit, top, top + 1)", "the page at a fraction smears as the bands move"),
    ("web-area-groups", "platform/frontends/web.cpp", "whole ? nullptr : changes.rows);",
     "whole ? nullptr : changes.rows + 1);", "the page at a fraction draws the groups of the row below"),
    ("web-exact-size", "web/quelvorn.html", "const cssWidth = snap(fit.width, dpr), cssHeight = snap(fit.height, dpr);",
     "const cssWidth = fit.width / dpr, cssHeight = fit.height / dpr;", "a row of the screen is lost or doubled"),
    ("web-stage-height", "web/quelvorn.html", "cssTop + cssHeight + ring + shiftRoom + \"px\"",
     "cssHeight + ring + shiftRoom + \"px\"", "the stage cuts off the screen's last rows"),
    ("web-stage-top", "web/quelvorn.html", "snap((top + ring) * dpr + fit.y, dpr) - top",
     "snap(top * dpr + fit.y, dpr) - top", "the screen's ring is cut off at the top"),
    ("web-ring", "web/quelvorn.html", "box-shadow: 0 0 0 1px #000, 0 0 0 3px #6af;", "box-shadow: none;",
     "the focused screen shows no ring"),
    ("web-aspect", "web/quelvorn.html", "const aspect = $(\"aspect\").checked, size", "const aspect = false, size",
     "the 4:3 box does nothing"),
    ("web-focus", "web/quelvorn.html", "if (!running || scripted || document.activeElement !== canvas) return;",
     "if (!running || scripted) return;", "typing in the form's fields presses keys in the run"),
    ("web-tap", "web/quelvorn.html", "e.pointerType === \"touch\") queue(1 + 2 * 13);",
     "e.pointerType === \"mouse\") queue(1 + 2 * 13);", "a tap on the screen is no keystroke"),
    ("web-blur", "web/quelvorn.html", "  canvas.addEventListener(\"blur\", release);\n", "",
     "leaving the screen keeps SHIFT held"),
    ("web-dpr", "web/quelvorn.html", "const dpr = window.devicePixelRatio || 1;", "const dpr = 1;",
     "uneven pixels at a fractional density"),
    ("web-replay-end", "web/quelvorn.html", "last + (stopRequested ? 1 : 2)", "last + 1",
     "a saved recording of the page's run is not the run's"),
    ("web-frame-wake", "web/quelvorn.html",
     "if (frame && !document.hidden) at = requestAnimationFrame(() => end(true));", "",
     "the page draws on a timer of its own, out of step with the browser's frames"),
    ("web-side-scroll", "web/quelvorn.html", "  html.side, html.full { overflow: hidden;", "  html.full { overflow: hidden;",
     "a short window scrolls, the screen under the panel"),
    ("web-save-word", "web/quelvorn.html", "    if (!document.hidden && shownElsewhere) {", "    if (false) {",
     "Firefox's tab for a saved WebP goes unexplained"),
    ("web-big-link", "web/quelvorn.html",
     "history.replaceState(null, \"\", lastLink ? \"#\" + lastLink : location.pathname + location.search);",
     "history.replaceState(null, \"\", \"#\" + link.hash);", "a link that cannot play its run is left in the address"),
    ("web-stop-focus", "web/quelvorn.html", "      if (stopFocused) $(\"start\").focus();\n", "",
     "Stop pressed with a key sends the focus to the page's body"),
    ("web-readout", "web/quelvorn.html", "        if (readoutDue && api.tickTimes[t] - readoutAt >= 1000) readout();\n", "",
     "a screen reader hears nothing while a run goes"),
    ("web-machine-options", "web/quelvorn.html", "    machineOptions(args);\n", "",
     "a link's --record is passed over without a word"),
    ("web-moments", "web/quelvorn.html", "const at = pass ? tick + \"+\" + pass : String(tick);",
     "const at = String(tick);", "the saved SHIFT test is not the one the visitor saw"),
    ("web-shared-test", "web/quelvorn.html", "if (name === \"/input\") input = inputFromLink(part.slice(eq + 1));",
     "if (name === \"/input\") input = \"\";", "a shared SHIFT test's link starts a new test"),
    ("web-still", "web/quelvorn.html", "    if (!running) still();\n", "", "the screen is black until Start"),
    # install rules and data
    ("data-terminal", "data/quelvorn.desktop", "Terminal=false", "Terminal=true",
     "the menu opens a terminal beside the window"),
    ("data-category", "data/quelvorn.desktop", "Categories=Graphics;", "Categories=Utility;",
     "the menu files it under Accessories"),
    ("data-section", "CMakeLists.txt", "set(CPACK_DEBIAN_PACKAGE_SECTION graphics)",
     "set(CPACK_DEBIAN_PACKAGE_SECTION misc)", "the package is filed under misc"),
    ("data-man-section", "CMakeLists.txt", "DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)",
     "DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)", "man quelvorn finds nothing"),
    ("data-icon-name", "CMakeLists.txt", "\n          RENAME quelvorn.png)", ")",
     "the menu shows no icon"),
    ("data-recommends", "CMakeLists.txt", "set(CPACK_DEBIAN_PACKAGE_RECOMMENDS \"xfonts-shinonome, fonts-dejavu-core\")",
     "set(CPACK_DEBIAN_PACKAGE_DEPENDS \"xfonts-shinonome, fonts-dejavu-core\")",
     "the fonts become hard dependencies"),
]


def run(cmd, log, **kw):
    with open(log, "a") as f:
        f.write("$ " + " ".join(cmd) + "\n")
        f.flush()
        return subprocess.run(cmd, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT, **kw).returncode


def failed_tests(log, since):
    """The tests that failed in the log after offset `since`."""
    with open(log) as f:
        f.seek(since)
        text = f.read()
    names = []
    for line in text.splitlines():
        if "***Failed" in line or "***Timeout" in line or "***Exception" in line:
            names.append(line.split(": ", 1)[-1].split(" ")[0])
    return names


def plant(fault):
    name, path, old, new, _ = fault
    full = os.path.join(ROOT, path)
    text = open(full, encoding="utf-8").read()
    if text.count(old) != 1:
        raise SystemExit(f"{name}: the text to change occurs {text.count(old)} times in {path}")
    open(full, "w", encoding="utf-8").write(text.replace(old, new))
    return full, text


def main(argv):
    if "--list" in argv:
        for i, (name, path, old, _, effect) in enumerate(FAULTS, 1):
            n = open(os.path.join(ROOT, path), encoding="utf-8").read().count(old)
            print(f"{i:3} {name:22} {path:34} {effect}" + ("" if n == 1 else f"  [text found {n} times]"))
        return 0
    chosen = [(i, f) for i, f in enumerate(FAULTS, 1)
              if not argv or any(a == str(i) or f[0].startswith(a) for a in argv)]
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                           capture_output=True, text=True).stdout
    if dirty.strip():
        raise SystemExit("mutants: commit or stash the changes first; the source is restored from git")
    jobs = str(os.cpu_count() or 4)
    log = os.path.join(BUILD, "mutants.log")
    os.makedirs(BUILD, exist_ok=True)
    open(log, "w").close()
    if run(["cmake", "--preset", "mutants"], log) != 0 or run(["cmake", "--build", BUILD, "-j", jobs], log) != 0:
        raise SystemExit(f"mutants: the build without a fault failed; see {log}")

    restore = {}
    def put_back(*_):
        for full, text in restore.items():
            open(full, "w", encoding="utf-8").write(text)
        restore.clear()
    signal.signal(signal.SIGINT, lambda *a: (put_back(), sys.exit(130)))
    signal.signal(signal.SIGTERM, lambda *a: (put_back(), sys.exit(143)))

    through, broken = [], []
    for i, fault in chosen:
        start = time.time()
        full, text = plant(fault)
        restore[full] = text
        since = os.path.getsize(log)
        try:
            if run(["cmake", "--build", BUILD, "-j", jobs], log) != 0:
                verdict = "DOES NOT BUILD"  # a fault the compiler finds is no test of the suite
                broken.append(fault)
            elif run(["ctest", "--test-dir", BUILD, "-j", jobs, "-E", "^Web", "--stop-on-failure", "--output-on-failure",
                      "--timeout", "300"], log) != 0:
                verdict = "caught"
            elif run(["ctest", "--test-dir", BUILD, "-R", "^Web", "--output-on-failure", "--timeout", "600"], log) != 0:
                with open(log) as f:
                    f.seek(since)
                    stillborn = "no test of the page ran" in f.read()
                if stillborn:  # web_test.sh's status 2: the page did not build, no test judged it
                    verdict = "DOES NOT BUILD (page)"
                    broken.append(fault)
                else:
                    verdict = "caught by the page's test"
            else:
                verdict = "GOT THROUGH"
                through.append(fault)
        finally:
            put_back()
        by = ", ".join(failed_tests(log, since)[:3])
        print(f"{i:3} {fault[0]:22} {verdict:26} {time.time() - start:5.0f} s  {fault[4]}" + (f"  [{by}]" if by else ""),
              flush=True)
    run(["cmake", "--build", BUILD, "-j", jobs], log)  # the build as the source is again
    planted = len(chosen) - len(broken)
    caught = planted - len(through)
    print(f"\n{caught} of {planted} faults caught ({100 * caught // max(1, planted)}%)")
    for f in through:
        print(f"  through: {f[0]} ({f[1]}): {f[4]}")
    for f in broken:
        print(f"  not a fault of the list: {f[0]} does not build; mend its text")
    return 1 if through or broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
