// A test-only stand-in for the desktop shell and its backend. It installs the WebKit message
// handler the page posts to and answers through window.__LARKVANE__.receive, as the real shell
// does. Tests steer it through window.__fakeShell.
(function install() {
  const EXT_TYPES = {
    png: "image", jpg: "image", jpeg: "image", webp: "image",
    wav: "audio", mp3: "audio", flac: "audio", ogg: "audio",
    mp4: "video", mov: "video", mkv: "video",
  };

  function defaults() {
    return {
      info: { methods: ["glaze", "nightshade", "harmony", "vanish"], os: "linux", version: "0.1.0" },
      infoFailures: [],
      // path -> record (without event/path) or {error}; other paths are derived from the name.
      records: {},
      // path -> records handed out one per probe of that path (then `records` applies).
      recordQueue: {},
      // Keeps every probe answer until the test calls releaseProbes().
      holdProbes: false,
      missing: [],
      rejectProbe: null,
      dialogPaths: [],
      folderPath: null,
      documents: "/home/artist/Documents",
      autoFinish: true,
      protectError: null,
      doneEvents: 1,
      openerError: null,
      gpu: { gpus: [], supported: false },
      catalog: { installing: false, methods: [], published: false, supported: false },
      installEvents: [],
      installError: null,
      removeError: null,
      gpuError: null,
    };
  }

  const fake = {
    config: defaults(),
    calls: [],
    jobs: {},
    heldProbes: [],
    reset() {
      fake.config = defaults();
      fake.calls = [];
      fake.jobs = {};
      fake.heldProbes = [];
    },
    releaseProbes() {
      const held = fake.heldProbes;
      fake.heldProbes = [];
      for (const send of held) send();
    },
    send(message) {
      const bridge = window.__LARKVANE__;
      if (bridge && typeof bridge.receive === "function") bridge.receive(JSON.parse(JSON.stringify(message)));
    },
    drop(paths, folders = []) {
      fake.send({ kind: "drag", over: true });
      fake.send({ kind: "drop", paths, folders });
    },
    callsOf(name) {
      return fake.calls.filter((c) => c.name === name);
    },
    // Ends a held job: emits its events and answers `protect`.
    finish(job) {
      const run = fake.jobs[job];
      if (!run || run.settled) return;
      run.settled = true;
      for (const p of [35, 80]) fake.progress(job, p, "Cloaking");
      for (let i = 0; i < fake.config.doneEvents; i++) {
        fake.send({
          kind: "channel",
          channel: run.channel,
          message: {
            engine: "standard",
            event: "done",
            metrics: i === 0 ? { "Embedding shift": 0.0123, "L∞ (/255)": 13, "PSNR (dB)": 32.81, SSIM: null } : { SSIM: 0.5 },
            output: "protected." + run.ext,
            warnings: i === 0 ? ["JPEG output weakens the protection"] : [],
          },
        });
      }
      if (fake.config.protectError) {
        fake.send({ kind: "answer", id: run.id, ok: false, error: fake.config.protectError });
        return;
      }
      const stem = run.name.replace(/\.[^.]*$/, "");
      const output = run.outDir.replace(/\/$/, "") + "/" + stem + "-protected." + run.ext;
      const thumb = run.type === "audio" ? null : "/home/artist/.cache/larkvane/thumbs/" + job + ".jpg";
      fake.send({ kind: "answer", id: run.id, ok: true, value: { output, thumb } });
    },
    installProgress(step, progress) {
      const call = fake.callsOf("addon_install").pop();
      if (call) fake.send({ kind: "channel", channel: call.args.onEvent.$channel, message: { event: "progress", progress, step } });
    },
    finishInstall() {
      fake.pendingInstall?.();
      fake.pendingInstall = null;
    },
    progress(job, progress, message) {
      const run = fake.jobs[job];
      if (run) fake.send({ kind: "channel", channel: run.channel, message: { event: "progress", message, progress } });
    },
  };

  function record(path) {
    const base = path.split(/[\\/]/).pop() || "";
    const ext = (base.split(".").pop() || "").toLowerCase();
    if (fake.config.missing.includes(path)) return { error: "file not found", event: "probe", path };
    const queued = fake.config.recordQueue[path];
    if (queued && queued.length > 0) return Object.assign({ event: "probe", path }, queued.shift());
    if (fake.config.records[path]) return Object.assign({ event: "probe", path }, fake.config.records[path]);
    const type = EXT_TYPES[ext];
    if (!type) return { error: "unsupported file type", event: "probe", path };
    if (type === "image") return { event: "probe", ext, height: 1080, megapixels: 2.07, path, size: 2097152, type, width: 1920 };
    if (type === "audio") return { event: "probe", ext, path, seconds: 61.2, size: 1234567, type };
    return { event: "probe", ext, height: 360, path, seconds: 3, size: 345678, type, width: 640 };
  }

  function answer(id, ok, payload) {
    setTimeout(() => fake.send(ok ? { kind: "answer", id, ok: true, value: payload } : { kind: "answer", id, ok: false, error: payload }), 0);
  }

  function probeAnswer(id, ok, payload) {
    if (fake.config.holdProbes) fake.heldProbes.push(() => answer(id, ok, payload));
    else answer(id, ok, payload);
  }

  function invoke(id, command, args) {
    const c = fake.config;
    switch (command) {
      case "app_info": {
        if (c.infoFailures.length > 0) return answer(id, false, c.infoFailures.shift());
        return answer(id, true, c.info);
      }
      case "probe": {
        const paths = args.paths;
        if (c.rejectProbe) return probeAnswer(id, false, c.rejectProbe);
        if (paths.some((p) => p.endsWith("/") || c.missing.includes(p))) return probeAnswer(id, false, "file not found");
        return probeAnswer(id, true, paths.map(record));
      }
      case "protect": {
        const name = args.input.split(/[\\/]/).pop();
        const probe = record(args.input);
        const ext = args.options.type === "video" ? (args.options.format === "lossless" ? "mkv" : "mp4") : probe.ext || "png";
        fake.jobs[args.job] = {
          id, channel: args.onEvent.$channel, name, outDir: args.outDir, ext, type: args.options.type, settled: false,
        };
        if (c.autoFinish) setTimeout(() => fake.finish(args.job), 0);
        return undefined;
      }
      case "cancel": {
        const run = fake.jobs[args.job];
        if (run && !run.settled) {
          run.settled = true;
          answer(run.id, false, "the job was cancelled");
        }
        return answer(id, true, null);
      }
      case "gpu_info":
        return c.gpuError ? answer(id, false, c.gpuError) : answer(id, true, c.gpu);
      case "addon_catalog":
        return answer(id, true, c.catalog);
      case "addon_install": {
        fake.pendingInstall = () => {
          for (const event of c.installEvents) fake.send({ kind: "channel", channel: args.onEvent.$channel, message: event });
          fake.send(c.installError ? { kind: "answer", id, ok: false, error: c.installError } : { kind: "answer", id, ok: true, value: null });
        };
        return undefined;
      }
      case "addon_remove":
        return c.removeError ? answer(id, false, c.removeError) : answer(id, true, null);
      default:
        return answer(id, false, "command " + command + " not found");
    }
  }

  function shell(id, op, args) {
    const c = fake.config;
    switch (op) {
      case "open_dialog":
        return answer(id, true, args.directory ? c.folderPath : c.dialogPaths);
      case "documents_dir":
        return answer(id, true, c.documents);
      case "reveal":
      case "open_path":
      case "open_url":
      case "open_page":
        return c.openerError ? answer(id, false, c.openerError) : answer(id, true, null);
      default:
        return answer(id, false, "operation " + op + " not allowed");
    }
  }

  window.__fakeShell = fake;
  window.webkit = {
    messageHandlers: {
      larkvane: {
        postMessage({ id, call }) {
          const r = JSON.parse(call);
          fake.calls.push({ name: r.kind === "invoke" ? r.command : "shell:" + r.op, args: r.args });
          if (r.kind === "invoke") invoke(id, r.command, r.args);
          else shell(id, r.op, r.args);
        },
      },
    },
  };
})();
