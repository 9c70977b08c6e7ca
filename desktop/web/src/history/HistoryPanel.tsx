import { useState } from "react";
import { ExternalLinkIcon, FolderOpenIcon, SquareSplitHorizontalIcon, XIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { TypeIcon } from "@/components/type-icon";
import { report } from "@/lib/report";
import { baseName, formatLocalTime } from "@/services/format";
import { assetUrl, openPath, showInFolder } from "@/services/shell";
import type { HistoryEntry } from "@/services/types";
import { thumbPath } from "./history";

export interface HistoryPanelProps {
  entries: HistoryEntry[];
  onCompare: (id: string) => void;
  onRemove: (id: string) => void;
}

export function HistoryThumb({ entry }: { entry: HistoryEntry }) {
  const [failed, setFailed] = useState(false);
  const thumb = thumbPath(entry);
  if (thumb && !failed) {
    return (
      <img
        src={assetUrl(thumb)}
        alt=""
        loading="lazy"
        className="size-full object-cover"
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <div className="flex size-full items-center justify-center">
      <TypeIcon type={entry.type} className="size-10 text-muted-foreground" />
    </div>
  );
}

export function HistoryPanel({ entries, onCompare, onRemove }: HistoryPanelProps) {
  if (entries.length === 0) {
    return (
      <div className="mx-auto w-full max-w-5xl px-4 py-6">
        <div className="rounded-xl border px-6 py-16 text-center text-sm text-muted-foreground">Protected files show up here.</div>
      </div>
    );
  }
  return (
    <div className="mx-auto w-full max-w-5xl px-4 py-6">
      <ul className="grid grid-cols-[repeat(auto-fill,minmax(14rem,1fr))] gap-4">
        {entries.map((entry) => (
          <li key={entry.id} className="overflow-hidden rounded-xl bg-card ring-1 ring-foreground/10">
            <button
              type="button"
              aria-label={`Compare ${entry.name}`}
              className="block aspect-[4/3] w-full overflow-hidden bg-muted focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
              onClick={() => onCompare(entry.id)}
            >
              <HistoryThumb entry={entry} />
            </button>
            <div className="grid gap-1 p-3">
              <div className="truncate text-sm font-medium" title={entry.name}>
                {entry.name}
              </div>
              {/* The saved name gives way to the time, which always shows in full. */}
              <div className="flex text-xs text-muted-foreground" title={entry.output}>
                <span className="min-w-0 truncate">{baseName(entry.output)}</span>
                <span className="shrink-0 whitespace-pre"> · {formatLocalTime(entry.time)}</span>
              </div>
              <div className="truncate text-xs text-muted-foreground">{entry.methods.join(" + ")}</div>
              <div className="mt-1 flex items-center gap-1">
                <Button variant="outline" size="sm" onClick={() => onCompare(entry.id)}>
                  <SquareSplitHorizontalIcon />
                  Compare
                </Button>
                <Button variant="ghost" size="icon-sm" aria-label="Open" title="Open" onClick={() => report(openPath(entry.output))}>
                  <ExternalLinkIcon />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Show in folder"
                  title="Show in folder"
                  onClick={() => report(showInFolder(entry.output))}
                >
                  <FolderOpenIcon />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  className="ml-auto"
                  aria-label="Remove from list"
                  title="Remove from list"
                  onClick={() => onRemove(entry.id)}
                >
                  <XIcon />
                </Button>
              </div>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
