import { FolderOpenIcon, XIcon } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { TypeIcon } from "@/components/type-icon";
import { cn } from "@/lib/utils";
import { badgeFor, isActive, secondLine, type FileRow as Row, type Tone } from "./queue";

const TONES: Record<Tone, string> = {
  neutral: "bg-secondary text-secondary-foreground",
  amber: "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  primary: "bg-primary/15 text-primary",
  destructive: "bg-destructive/10 text-destructive",
  muted: "bg-secondary text-muted-foreground",
};

export interface FileRowProps {
  row: Row;
  onCompare: (row: Row) => void;
  onShowInFolder: (row: Row) => void;
  onMarkText: (row: Row) => void;
  onCancel: (row: Row) => void;
  onRemove: (row: Row) => void;
}

export function FileRow({ row, onCompare, onShowInFolder, onMarkText, onCancel, onRemove }: FileRowProps) {
  const badge = badgeFor(row);
  const line = secondLine(row);
  const areas = row.regions?.length ?? 0;
  return (
    <li className="grid gap-2 px-3 py-2.5" data-status={row.status}>
      <div className="flex items-center gap-3">
        <TypeIcon type={row.probe?.type} className="size-5 shrink-0 text-muted-foreground" />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium" title={row.name}>
            {row.name}
          </div>
          <div className={cn("truncate text-xs text-muted-foreground", row.status === "failed" && "text-destructive")}>
            {line || " "}
          </div>
        </div>
        <Badge className={cn("gap-1.5", TONES[badge.tone])}>
          <span className="size-1.5 rounded-full bg-current" aria-hidden="true" />
          {badge.text}
        </Badge>
        <div className="flex shrink-0 items-center gap-1">
          {row.status === "done" && (
            <>
              <Button variant="outline" size="sm" onClick={() => onCompare(row)}>
                Compare
              </Button>
              <Button variant="ghost" size="icon-sm" title="Show in folder" aria-label="Show in folder" onClick={() => onShowInFolder(row)}>
                <FolderOpenIcon />
              </Button>
            </>
          )}
          {row.status === "ready" && row.probe?.type === "video" && (
            <Button variant="outline" size="sm" onClick={() => onMarkText(row)}>
              {areas > 0 ? `Text areas (${areas})` : "Mark text"}
            </Button>
          )}
          {isActive(row) && (
            <Button variant="ghost" size="sm" onClick={() => onCancel(row)}>
              Cancel
            </Button>
          )}
          {row.status !== "done" && !isActive(row) && (
            <Button variant="ghost" size="icon-sm" aria-label={`Remove ${row.name} from the list`} onClick={() => onRemove(row)}>
              <XIcon />
            </Button>
          )}
        </div>
      </div>
      {row.status === "running" && <Progress value={row.progress} aria-label={`Protecting ${row.progress}%`} />}
    </li>
  );
}
