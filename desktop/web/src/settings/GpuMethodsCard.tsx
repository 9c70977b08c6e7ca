import { useCallback, useEffect, useRef, useState } from "react";
import { CpuIcon, DownloadIcon, ExternalLinkIcon, Loader2Icon, TrashIcon } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Progress } from "@/components/ui/progress";
import { report } from "@/lib/report";
import * as commands from "@/services/commands";
import { errorText, formatSize } from "@/services/format";
import { openUrl } from "@/services/shell";
import type { AddonCatalog, AddonEntry, AppInfo, GpuReport } from "@/services/types";
import { GPU_REQUIREMENT, blockers, downloadBytes, gpuLine, memoryGb, needsMoreMemory, stepLabel } from "./gpu";

export interface GpuMethodsCardProps {
  info: AppInfo;
  onChanged: () => void;
}

function LicenseLinks({ licenses }: { licenses: AddonEntry["licenses"] }) {
  if (!Array.isArray(licenses) || licenses.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-x-3">
      {licenses.map((l, i) => (
        <Button
          key={i}
          variant="link"
          size="xs"
          className="h-auto px-0"
          onClick={() => report(openUrl(l.url))}
        >
          {l.name}
          <ExternalLinkIcon className="size-3" />
        </Button>
      ))}
    </div>
  );
}

export function GpuMethodsCard({ info, onChanged }: GpuMethodsCardProps) {
  const windows = info.os === "windows";
  const [gpu, setGpu] = useState<GpuReport | null>(null);
  const [catalog, setCatalog] = useState<AddonCatalog | null>(null);
  const [loadError, setLoadError] = useState("");
  const [consentFor, setConsentFor] = useState<string | null>(null);
  const [install, setInstall] = useState<{ id: string; step: string; progress: number } | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const mounted = useRef(true);
  const changed = useRef(onChanged);
  changed.current = onChanged;

  const load = useCallback(() => {
    Promise.all([commands.gpuInfo(), commands.addonCatalog()]).then(
      ([report, answer]) => {
        if (!mounted.current) return;
        setGpu(report);
        setCatalog(answer);
      },
      (err) => mounted.current && setLoadError(errorText(err)),
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (windows) load();
    return () => {
      mounted.current = false;
    };
  }, [windows, load]);

  const finish = () => {
    if (mounted.current) load();
    changed.current();
  };

  const startInstall = (entry: AddonEntry) => {
    setConsentFor(null);
    setInstall({ id: entry.id, step: "start", progress: 0 });
    commands
      .addonInstall(entry.id, (message) => {
        const m = message as { event?: unknown; step?: unknown; progress?: unknown } | null;
        if (!m || m.event !== "progress" || !mounted.current) return;
        setInstall({ id: entry.id, step: String(m.step ?? ""), progress: typeof m.progress === "number" ? m.progress : 0 });
      })
      .then(
        () => toast.success(`${entry.name} is installed.`),
        (err) => toast.error(`${entry.name} was not installed: ${errorText(err)}`),
      )
      .finally(() => {
        if (mounted.current) setInstall(null);
        finish();
      });
  };

  const startRemove = (entry: AddonEntry) => {
    setRemoving(entry.id);
    commands
      .addonRemove(entry.id)
      .then(
        () => toast.success(`${entry.name} was removed.`),
        (err) => toast.error(errorText(err)),
      )
      .finally(() => {
        if (mounted.current) setRemoving(null);
        finish();
      });
  };

  let content: React.ReactNode;
  if (!windows) {
    content = <p className="text-sm text-muted-foreground">{GPU_REQUIREMENT}</p>;
  } else if (loadError) {
    content = <p className="text-sm text-destructive">{loadError}</p>;
  } else if (!gpu || !catalog) {
    content = (
      <div className="flex justify-center py-4">
        <Loader2Icon className="size-5 animate-spin text-muted-foreground" aria-label="Loading" />
      </div>
    );
  } else {
    const card = Array.isArray(gpu.gpus) ? gpu.gpus[0] : undefined;
    const memory = card ? memoryGb(card) : null;
    const blocked = card ? blockers(card) : [];
    const busy = install !== null || removing !== null || catalog.installing === true;
    const entries = Array.isArray(catalog.methods) ? catalog.methods : [];
    content = (
      <div className="grid gap-3">
        {card ? (
          <div className="flex items-center gap-2 text-sm">
            <CpuIcon className="size-4 text-muted-foreground" />
            {gpuLine(card)}
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">
            {`No NVIDIA graphics card found. ${GPU_REQUIREMENT} An RTX 20 series card or newer, with a current driver, is required.`}
          </p>
        )}
        {blocked.map((line) => (
          <p key={line} className="text-sm text-destructive">
            {line}
          </p>
        ))}
        {catalog.published ? (
          <ul className="divide-y rounded-lg border">
            {entries.map((entry) => {
              const size = formatSize(downloadBytes(entry));
              const installing = install?.id === entry.id ? install : null;
              let detail = `Download ${size} · needs about ${entry.vramGb ?? "?"} GB of GPU memory (estimate)`;
              if (needsMoreMemory(entry, memory)) detail += " · more than this card has";
              detail += ` · ${entry.license}`;
              return (
                <li key={entry.id} className="grid gap-1.5 p-3">
                  <div className="flex items-center gap-2">
                    <span className="text-sm font-medium">{entry.name}</span>
                    {entry.installed && <span className="text-xs text-muted-foreground">Installed</span>}
                    <span className="ml-auto">
                      {entry.installed ? (
                        <Button variant="outline" size="sm" disabled={busy} onClick={() => startRemove(entry)}>
                          {removing === entry.id ? <Loader2Icon className="animate-spin" /> : <TrashIcon />}
                          Remove
                        </Button>
                      ) : (
                        <Button
                          variant="outline"
                          size="sm"
                          disabled={busy || consentFor === entry.id || blocked.length > 0}
                          onClick={() => setConsentFor(entry.id)}
                        >
                          <DownloadIcon />
                          Install…
                        </Button>
                      )}
                    </span>
                  </div>
                  <p className="text-xs text-muted-foreground">{detail}</p>
                  <LicenseLinks licenses={entry.licenses} />
                  {consentFor === entry.id && (
                    <div className="grid gap-2 rounded-md bg-muted p-3 text-xs text-muted-foreground">
                      <p>
                        {`Installing ${entry.name} downloads ${size} from the official sources (Python from python.org, the packages from PyPI and the PyTorch download server, the model weights from Hugging Face) and accepts the licences above.`}
                      </p>
                      <div className="flex gap-2">
                        <Button size="sm" onClick={() => startInstall(entry)}>
                          Accept and install
                        </Button>
                        <Button size="sm" variant="ghost" onClick={() => setConsentFor(null)}>
                          Cancel
                        </Button>
                      </div>
                    </div>
                  )}
                  {installing && (
                    <div aria-live="polite" className="grid gap-1.5">
                      <p className="text-xs">{`${stepLabel(installing.step)} · ${installing.progress}%`}</p>
                      <Progress value={installing.progress} aria-label={`Installing ${entry.name}`} />
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        ) : (
          <p className="text-sm text-muted-foreground">The GPU methods are not available for download yet.</p>
        )}
        <p className="text-xs text-muted-foreground">
          An installed method shows up under Protect as soon as the engine offers it.
        </p>
      </div>
    );
  }

  return (
    <Card>
      <CardHeader>
        <CardTitle>GPU methods (experimental)</CardTitle>
        <CardDescription>
          Research methods that run on your own NVIDIA graphics card. They are large downloads and have not been tested on real
          hardware yet.
        </CardDescription>
      </CardHeader>
      <CardContent>{content}</CardContent>
    </Card>
  );
}
