import { useEffect, useRef, useState } from "react";
import { ExternalLinkIcon, FolderOpenIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { ScrollArea } from "@/components/ui/scroll-area";
import { report } from "@/lib/report";
import * as commands from "@/services/commands";
import { baseName, formatLocalTime } from "@/services/format";
import { assetUrl, openPath, showInFolder } from "@/services/shell";
import type { HistoryEntry } from "@/services/types";
import { Corner } from "./Corner";
import { VideoPairPlayer } from "./VideoPairPlayer";
import { ZoomViewer } from "./ZoomViewer";
import { isMkv, metricText, neighbour, presentFrom, splitFromPointer, type ViewMode } from "./compare";

export interface CompareDialogProps {
  entries: HistoryEntry[];
  id: string;
  onNavigate: (id: string) => void;
  onClose: () => void;
}

interface Presence {
  id: string;
  input: boolean;
  output: boolean;
}

function present(path: string): Promise<boolean> {
  return commands.probeAnswer([path]).then(presentFrom);
}

function SliderView({ original, protectedSrc, name, split, onSplit }: {
  original: string;
  protectedSrc: string;
  name: string;
  split: number;
  onSplit: (p: number) => void;
}) {
  const base = useRef<HTMLImageElement>(null);
  return (
    <div
      className="relative flex size-full items-center justify-center"
      data-testid="slider-view"
      onPointerMove={(e) => {
        const rect = base.current?.getBoundingClientRect();
        if (rect) onSplit(splitFromPointer(e.clientX, rect.left, rect.width));
      }}
    >
      <div className="relative">
        <img ref={base} src={original} alt={`Original: ${name}`} draggable={false} className="block max-h-[78vh] max-w-full select-none" />
        <img
          src={protectedSrc}
          alt={`Protected: ${name}`}
          draggable={false}
          className="absolute inset-0 size-full select-none"
          style={{ clipPath: `inset(0 0 0 ${split}%)` }}
        />
        <div
          role="slider"
          tabIndex={0}
          aria-label="Compare handle"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(split)}
          className="absolute inset-y-0 w-0.5 -translate-x-1/2 bg-white shadow-[0_0_6px_rgba(0,0,0,0.7)] outline-none focus-visible:ring-2 focus-visible:ring-ring"
          style={{ left: `${split}%` }}
          onKeyDown={(e) => {
            if (e.key === "ArrowLeft") onSplit(Math.max(0, split - 2));
            else if (e.key === "ArrowRight") onSplit(Math.min(100, split + 2));
            else return;
            e.preventDefault();
          }}
        />
        <Corner>Original</Corner>
        <Corner side="right">Protected</Corner>
      </div>
    </div>
  );
}

function MainArea({ entry, presence, mode, split, onSplit }: {
  entry: HistoryEntry;
  presence: Presence | null;
  mode: ViewMode;
  split: number;
  onSplit: (p: number) => void;
}) {
  if (!presence) return null;
  if (!presence.output) return <p className="text-sm text-white/80">The protected file was moved or deleted.</p>;
  const out = assetUrl(entry.output);
  const inp = assetUrl(entry.input);
  const name = entry.name;
  if (entry.type === "image") {
    if (mode === "compare" && presence.input) {
      return (
        <div className="grid size-full grid-cols-2 items-center gap-3 p-4">
          {[
            [inp, "Original"],
            [out, "Protected"],
          ].map(([src, label]) => (
            <figure key={label} className="relative flex items-center justify-center">
              <img src={src} alt={`${label}: ${name}`} className="max-h-[78vh] max-w-full object-contain" />
              <Corner>{label}</Corner>
            </figure>
          ))}
        </div>
      );
    }
    if (mode === "slider" && presence.input) {
      return <SliderView original={inp} protectedSrc={out} name={name} split={split} onSplit={onSplit} />;
    }
    const showOriginal = mode === "original" && presence.input;
    return (
      <ZoomViewer
        key={showOriginal ? "original" : "protected"}
        src={showOriginal ? inp : out}
        alt={`${showOriginal ? "Original" : "Protected"}: ${name}`}
      />
    );
  }
  const mkv = isMkv(entry.output);
  if (entry.type === "video" && !mkv && presence.input) {
    return <VideoPairPlayer original={inp} protectedSrc={out} name={name} />;
  }
  const Media = entry.type === "video" ? "video" : "audio";
  return (
    <div className="grid w-full max-w-2xl gap-3 p-6 text-white">
      <span className="text-sm font-medium">Protected</span>
      {mkv ? (
        <div className="grid justify-items-start gap-2">
          <Button variant="secondary" onClick={() => report(openPath(entry.output))}>
            <ExternalLinkIcon />
            Open in default player
          </Button>
          <p className="text-xs text-white/70">Lossless MKV doesn't play inside the app.</p>
        </div>
      ) : (
        <Media src={out} controls preload="metadata" aria-label={`Protected: ${name}`} className="w-full" />
      )}
      {presence.input && (
        <>
          <span className="mt-2 text-sm font-medium">Original</span>
          <Media src={inp} controls preload="metadata" aria-label={`Original: ${name}`} className="w-full" />
        </>
      )}
    </div>
  );
}

const VIEWS: [ViewMode, string][] = [
  ["compare", "Side by side"],
  ["slider", "Slider"],
  ["protected", "Protected"],
  ["original", "Original"],
];

export function CompareDialog({ entries, id, onNavigate, onClose }: CompareDialogProps) {
  const entry = entries.find((e) => e.id === id);
  const [presence, setPresence] = useState<Presence | null>(null);
  const [mode, setMode] = useState<ViewMode>("compare");
  const [split, setSplit] = useState(50);
  const shown = useRef<string | null>(null);

  const input = entry?.input;
  const output = entry?.output;
  useEffect(() => {
    if (input === undefined || output === undefined) return;
    shown.current = id;
    // One probe per file: the backend refuses a whole call when one path is gone, and the
    // dialog must tell a missing original from a missing protected file.
    Promise.all([present(input), present(output)]).then(([i, o]) => {
      if (shown.current === id) setPresence({ id, input: i, output: o });
    });
    return () => {
      shown.current = null;
    };
  }, [id, input, output]);

  const navigation = useRef({ entries, id, onNavigate });
  navigation.current = { entries, id, onNavigate };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.getAttribute?.("role") === "slider") return;
      if (target instanceof HTMLInputElement && target.type === "range") return;
      const { entries: list, id: current, onNavigate: go } = navigation.current;
      const next = neighbour(
        list.map((x) => x.id),
        current,
        e.key,
      );
      if (next !== null) {
        e.preventDefault();
        go(next);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!entry) return null;
  const known = presence && presence.id === entry.id ? presence : null;
  const metrics = Object.entries(entry.metrics ?? {});

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="grid h-[round(down,92dvh,1px)] w-[round(down,94vw,1px)] max-w-none grid-cols-[1fr_300px] gap-0 overflow-hidden p-0 sm:max-w-none">
        <DialogTitle className="sr-only">{entry.name}</DialogTitle>
        <DialogDescription className="sr-only">Original and protected file</DialogDescription>
        <div className="flex min-h-0 min-w-0 items-center justify-center bg-black/85" data-testid="compare-main">
          <MainArea entry={entry} presence={known} mode={mode} split={split} onSplit={setSplit} />
        </div>
        <ScrollArea className="min-h-0 border-l bg-background">
          <div className="grid gap-3 p-4 pt-10 text-sm">
            <div className="truncate font-medium" title={entry.name}>
              {entry.name}
            </div>
            <div className="text-xs text-muted-foreground">
              {entry.type} · {formatLocalTime(entry.time)}
            </div>
            <div className="truncate text-xs" title={entry.output}>
              Saved as {baseName(entry.output)}
            </div>
            <div className="text-xs text-muted-foreground">{entry.methods.join(" + ")}</div>
            {entry.type === "image" && known?.input && known.output && (
              <div role="group" aria-label="View" className="grid grid-cols-2 gap-1">
                {VIEWS.map(([value, label]) => (
                  <Button
                    key={value}
                    size="sm"
                    variant={mode === value ? "secondary" : "ghost"}
                    aria-pressed={mode === value}
                    onClick={() => setMode(value)}
                  >
                    {label}
                  </Button>
                ))}
              </div>
            )}
            {known && !known.input && <p className="text-xs text-amber-600 dark:text-amber-300">The original file was moved or deleted.</p>}
            {metrics.length > 0 && (
              <div className="grid grid-cols-2 gap-2">
                {metrics.map(([label, value]) => (
                  <div key={label} className="rounded-md border px-2 py-1.5">
                    <div className="truncate text-[0.7rem] text-muted-foreground" title={label}>
                      {label}
                    </div>
                    <div className="text-sm tabular-nums">{metricText(value)}</div>
                  </div>
                ))}
              </div>
            )}
            {entry.warnings.map((warning, i) => (
              <div key={i} className="rounded-md border border-amber-500/40 bg-amber-500/10 px-2 py-1.5 text-xs text-amber-700 dark:text-amber-200">
                {warning}
              </div>
            ))}
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={() => report(showInFolder(entry.output))}>
                <FolderOpenIcon />
                Show in folder
              </Button>
              <Button variant="outline" size="sm" onClick={() => report(openPath(entry.output))}>
                <ExternalLinkIcon />
                Open
              </Button>
            </div>
            <p className="text-xs text-muted-foreground">← → to move between files</p>
          </div>
        </ScrollArea>
      </DialogContent>
    </Dialog>
  );
}
