import { useCallback, useEffect, useRef, useState } from "react";
import { PlusIcon } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "@/components/ui/sheet";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/lib/utils";
import * as commands from "@/services/commands";
import { baseName, errorText } from "@/services/format";
import { methodCatalog } from "@/services/methods";
import { assetUrl, chooseFiles, defaultOutDir, listenFileDrop, showInFolder } from "@/services/shell";
import type { AppInfo, HistoryEntry, ProbeRecord, Region } from "@/services/types";
import { newUuid } from "@/services/uuid";
import { FileRow } from "./FileRow";
import { ProtectionSettingsForm } from "./ProtectionSettingsForm";
import { RegionEditor } from "./RegionEditor";
import { buildJobOptions, defaultJobSettings, filesLabel, protectLabel, type JobSettings, type ReadyCounts } from "./jobSettings";
import {
  CANCELLED,
  applyProbe,
  folderRow,
  isActive,
  isFinished,
  newRow,
  pathsToAdd,
  progressValue,
  recordProblem,
  statusChanges,
  type FileRow as Row,
} from "./queue";

export interface ProtectPanelProps {
  info: AppInfo;
  outDir: string | null;
  onDone: (entry: HistoryEntry) => void;
  onOpen: (historyId: string) => void;
}

class Stop extends Error {}

interface DoneReport {
  metrics: Record<string, number | null>;
  warnings: string[];
}

export function ProtectPanel({ info, outDir, onDone, onOpen }: ProtectPanelProps) {
  const [rows, setRowsView] = useState<Row[]>([]);
  const rowsRef = useRef<Row[]>([]);
  const cancelRequests = useRef(new Set<string>());
  const running = useRef(false);
  const [dragging, setDragging] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [markKey, setMarkKey] = useState<string | null>(null);
  const lastSettings = useRef<JobSettings | null>(null);
  const openSheetButton = useRef<HTMLButtonElement>(null);
  const filesHeading = useRef<HTMLHeadingElement>(null);
  // Props read by the runner at the moment it needs them.
  const props = useRef({ outDir, onDone });
  props.current = { outDir, onDone };

  // Each batch of status lines gets a fresh key, so that a line equal to the last one is
  // announced again.
  const [announcement, setAnnouncement] = useState({ key: 0, lines: [] as string[] });

  const updateRows = useCallback((change: (rows: Row[]) => Row[]) => {
    const before = rowsRef.current;
    rowsRef.current = change(before);
    setRowsView(rowsRef.current);
    const lines = statusChanges(before, rowsRef.current);
    if (lines.length > 0) setAnnouncement((last) => ({ key: last.key + 1, lines }));
  }, []);
  const patchRow = useCallback(
    (key: string, patch: Partial<Row>) => updateRows((list) => list.map((r) => (r.key === key ? { ...r, ...patch } : r))),
    [updateRows],
  );
  const rowByKey = (key: string) => rowsRef.current.find((r) => r.key === key);

  const addFiles = useCallback(
    async (paths: string[], folders: string[] = []) => {
      const fresh = pathsToAdd(rowsRef.current, paths);
      if (fresh.length === 0) return;
      const added = fresh.map((path) => (folders.includes(path) ? folderRow : newRow)(newUuid(), path));
      const probed = added.filter((r) => r.status === "checking");
      updateRows((list) => [...list, ...added]);
      if (probed.length === 0) return;
      const answer = await commands.probeAnswer(probed.map((r) => r.path));
      updateRows((list) => applyProbe(list, probed.map((r) => r.key), answer));
    },
    [updateRows],
  );

  useEffect(() => listenFileDrop(setDragging, (paths, folders) => void addFiles(paths, folders)), [addFiles]);

  const protectRow = async (key: string, folder: string) => {
    const start = rowByKey(key);
    if (!start) return;
    patchRow(key, { status: "running", progress: 0, message: "Checking the file…", error: undefined });
    try {
      const records = await commands.probe([start.path]);
      const record = Array.isArray(records) ? records[0] : undefined;
      const problem = recordProblem(record);
      if (problem !== null) throw problem;
      if (cancelRequests.current.has(key)) throw new Stop();
      const job = newUuid();
      patchRow(key, { probe: record, job, message: "Starting…" });
      const row = rowByKey(key) ?? start;
      const options = buildJobOptions(record as ProbeRecord, row.settings ?? defaultJobSettings(), row.regions);
      // Typed through `as`, so the assignment inside onEvent is not narrowed away to null.
      let final = null as DoneReport | null;
      const onEvent = (message: unknown) => {
        if (!message || typeof message !== "object") return;
        const m = message as Record<string, unknown>;
        if (m.event === "progress") {
          const current = rowByKey(key);
          patchRow(key, {
            progress: progressValue(m.progress, current?.progress ?? 0),
            message: typeof m.message === "string" ? m.message : (current?.message ?? ""),
          });
        } else if (m.event === "done" && final === null) {
          final = {
            metrics: m.metrics && typeof m.metrics === "object" && !Array.isArray(m.metrics) ? (m.metrics as Record<string, number | null>) : {},
            warnings: Array.isArray(m.warnings) ? m.warnings.filter((w): w is string => typeof w === "string") : [],
          };
        }
      };
      const result = await commands.protect(job, row.path, folder, onEvent, options);
      props.current.onDone({
        id: job,
        name: row.name,
        type: options.type,
        methods: [...options.methods],
        input: row.path,
        output: result.output,
        thumb: result.thumb ?? null,
        metrics: final?.metrics ?? {},
        warnings: final?.warnings ?? [],
        time: new Date().toISOString(),
      });
      patchRow(key, { status: "done", progress: 100, message: baseName(result.output), historyId: job, output: result.output });
    } catch (failure) {
      if (cancelRequests.current.has(key)) patchRow(key, { status: "cancelled", error: CANCELLED, message: "" });
      else patchRow(key, { status: "failed", error: errorText(failure), message: "" });
    } finally {
      cancelRequests.current.delete(key);
    }
  };

  const runQueue = async () => {
    if (running.current) return;
    running.current = true;
    try {
      let folder = props.current.outDir;
      if (!folder) {
        try {
          folder = await defaultOutDir();
        } catch (err) {
          toast.error(errorText(err));
          updateRows((list) =>
            list.map((r) => (r.status === "queued" ? { ...r, status: "failed", error: errorText(err), message: "" } : r)),
          );
          return;
        }
      }
      for (;;) {
        const next = rowsRef.current.find((r) => r.status === "queued");
        if (!next) break;
        await protectRow(next.key, folder);
      }
    } finally {
      running.current = false;
    }
  };

  const startQueue = (settings: JobSettings) => {
    if (settings.videoMethods.includes("vanish")) {
      const unmarked = rowsRef.current.find(
        (r) => r.status === "ready" && r.probe?.type === "video" && !(r.regions && r.regions.length > 0),
      );
      if (unmarked) {
        toast.error(`Mark the text to remove in ${unmarked.name} first`);
        return;
      }
    }
    lastSettings.current = settings;
    setSheetOpen(false);
    updateRows((list) => list.map((r) => (r.status === "ready" ? { ...r, status: "queued", settings } : r)));
    void runQueue();
  };

  const cancelRow = (row: Row) => {
    const current = rowByKey(row.key);
    if (!current) return;
    if (current.status === "queued") {
      patchRow(row.key, { status: "cancelled", error: CANCELLED, message: "" });
    } else if (current.status === "running") {
      cancelRequests.current.add(row.key);
      patchRow(row.key, { message: "Cancelling…" });
      if (current.job) commands.cancel(current.job).catch(() => undefined);
    }
  };

  const ready = rows.filter((r) => r.status === "ready");
  const counts: ReadyCounts = { image: 0, audio: 0, video: 0 };
  for (const r of ready) {
    const type = r.probe?.type;
    if (type === "image" || type === "audio" || type === "video") counts[type] += 1;
  }
  const markRow = markKey ? rows.find((r) => r.key === markKey) : undefined;
  const catalog = methodCatalog(info.methods);
  const label = filesLabel(ready.length);

  return (
    <div className="mx-auto grid w-full max-w-3xl gap-6 px-4 py-6">
      <div
        data-dragging={dragging || undefined}
        className={cn(
          "flex flex-col items-center justify-center gap-3 rounded-xl border-2 border-dashed px-6 py-10 text-center transition-colors",
          dragging && "border-ring bg-accent ring-2 ring-ring",
        )}
      >
        <p className="text-sm text-muted-foreground">Drop images, audio or video here</p>
        <Button
          variant="outline"
          onClick={() => {
            chooseFiles().then(
              (paths) => {
                if (paths.length > 0) void addFiles(paths);
              },
              (err) => toast.error(errorText(err)),
            );
          }}
        >
          <PlusIcon />
          Choose files
        </Button>
      </div>

      <section className="grid gap-3" aria-labelledby="files-heading">
        <div className="flex items-center gap-2">
          <h2 id="files-heading" ref={filesHeading} tabIndex={-1} className="text-sm font-semibold outline-none">
            Files
          </h2>
          <div className="ml-auto flex items-center gap-2">
            {rows.some(isFinished) && (
              <Button variant="ghost" size="sm" onClick={() => updateRows((list) => list.filter((r) => !isFinished(r)))}>
                Clear finished
              </Button>
            )}
            <Button ref={openSheetButton} size="sm" disabled={ready.length === 0} onClick={() => setSheetOpen(true)}>
              {label}
            </Button>
          </div>
        </div>
        <div role="status" className="sr-only">
          {announcement.lines.map((line, i) => (
            <p key={`${announcement.key}-${i}`}>{line}</p>
          ))}
        </div>
        {rows.length === 0 ? (
          <p className="rounded-lg border px-4 py-8 text-center text-sm text-muted-foreground">
            No files yet. Drop some above or choose files.
          </p>
        ) : (
          <ul className="divide-y rounded-lg border">
            {rows.map((row) => (
              <FileRow
                key={row.key}
                row={row}
                onCompare={(r) => r.historyId && onOpen(r.historyId)}
                onShowInFolder={(r) => r.output && showInFolder(r.output).catch(() => undefined)}
                onMarkText={(r) => setMarkKey(r.key)}
                onCancel={cancelRow}
                onRemove={(r) => updateRows((list) => list.filter((x) => x.key !== r.key || isActive(x)))}
              />
            ))}
          </ul>
        )}
        {rows.some(isActive) && (
          <p className="text-xs text-muted-foreground">One file at a time · keep Larkvane open until the queue is done.</p>
        )}
      </section>

      <Sheet open={sheetOpen} onOpenChange={setSheetOpen}>
        <SheetContent
          side="right"
          className="gap-0"
          onCloseAutoFocus={(event) => {
            // Once the queue has taken every ready file the opener is disabled: the list is next.
            if (!openSheetButton.current?.disabled) return;
            event.preventDefault();
            filesHeading.current?.focus();
          }}
        >
          <SheetHeader>
            <SheetTitle>{protectLabel(ready.length)}</SheetTitle>
            <SheetDescription>Choose protections and a strength, then start.</SheetDescription>
          </SheetHeader>
          <ScrollArea className="min-h-0 flex-1">
            <div className="px-4 pb-6">
              {sheetOpen && (
                <ProtectionSettingsForm
                  catalog={catalog}
                  counts={counts}
                  initial={lastSettings.current ?? defaultJobSettings()}
                  onSubmit={startQueue}
                />
              )}
            </div>
          </ScrollArea>
        </SheetContent>
      </Sheet>

      <Dialog open={markKey !== null} onOpenChange={(open) => !open && setMarkKey(null)}>
        <DialogContent className="flex max-h-[calc(100dvh-2rem)] flex-col sm:max-w-3xl">
          <DialogHeader>
            <DialogTitle>Mark text to remove</DialogTitle>
            <DialogDescription>{markRow?.name ?? ""}</DialogDescription>
          </DialogHeader>
          {markRow && (
            <RegionEditor
              src={assetUrl(markRow.path)}
              regions={markRow.regions ?? []}
              onChange={(regions: Region[]) => patchRow(markRow.key, { regions })}
            />
          )}
        </DialogContent>
      </Dialog>
    </div>
  );
}
