import { useCallback, useEffect, useRef, useState } from "react";
import { Loader2Icon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { ShieldLogo } from "@/components/ui/shield-logo";
import { CompareDialog } from "@/compare/CompareDialog";
import { GuidePanel } from "@/guide/GuidePanel";
import { HistoryPanel } from "@/history/HistoryPanel";
import { addEntry, loadHistory, removeEntry, saveHistory } from "@/history/history";
import { ProtectPanel } from "@/protect/ProtectPanel";
import { SettingsPanel } from "@/settings/SettingsPanel";
import { loadSettings, saveSettings } from "@/settings/storage";
import * as commands from "@/services/commands";
import { errorText } from "@/services/format";
import type { AppInfo, HistoryEntry } from "@/services/types";

type Boot = { at: "loading" } | { at: "error"; message: string } | { at: "ready" };
type Tab = "protect" | "history" | "guide" | "settings";

export function tabLabel(tab: Tab, historyCount: number): string {
  switch (tab) {
    case "protect":
      return "Protect";
    case "history":
      return historyCount > 0 ? `History (${historyCount})` : "History";
    case "guide":
      return "Guide";
    case "settings":
      return "Settings";
  }
}

const TABS: Tab[] = ["protect", "history", "guide", "settings"];

export function AppRoot() {
  const [boot, setBoot] = useState<Boot>({ at: "loading" });
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [tab, setTab] = useState<Tab>("protect");
  const [history, setHistory] = useState<HistoryEntry[]>(loadHistory);
  const [outDir, setOutDir] = useState<string | null>(() => loadSettings().outDir);
  const [compareId, setCompareId] = useState<string | null>(null);
  const historyRef = useRef(history);

  const start = useCallback(() => {
    setBoot({ at: "loading" });
    commands.appInfo().then(
      (answer) => {
        setInfo(answer);
        setBoot({ at: "ready" });
      },
      (err) => setBoot({ at: "error", message: `The protection engine didn't start: ${errorText(err)}` }),
    );
  }, []);

  const started = useRef(false);
  useEffect(() => {
    // Strict mode mounts twice in development; the engine is asked once.
    if (started.current) return;
    started.current = true;
    start();
  }, [start]);

  const changeHistory = useCallback((change: (list: HistoryEntry[]) => HistoryEntry[]) => {
    const next = change(historyRef.current);
    historyRef.current = next;
    saveHistory(next);
    setHistory(next);
  }, []);

  const onDone = useCallback((entry: HistoryEntry) => changeHistory((list) => addEntry(list, entry)), [changeHistory]);
  const onRemove = useCallback((id: string) => changeHistory((list) => removeEntry(list, id)), [changeHistory]);
  const onOutDir = useCallback((value: string | null) => {
    setOutDir(value);
    saveSettings({ ...loadSettings(), outDir: value });
  }, []);
  const onEngineChanged = useCallback(() => {
    commands.appInfo().then(setInfo, () => undefined);
  }, []);

  if (boot.at === "loading") {
    return (
      <div className="flex h-screen items-center justify-center">
        <Loader2Icon className="size-6 animate-spin text-muted-foreground" aria-label="Loading" />
      </div>
    );
  }
  if (boot.at === "error") {
    return (
      <div className="flex h-screen items-center justify-center p-6">
        <Card className="w-full max-w-md">
          <CardHeader className="justify-items-center gap-3 text-center">
            <ShieldLogo className="size-10" />
            <CardTitle>Something went wrong</CardTitle>
            <CardDescription>{boot.message}</CardDescription>
            <Button variant="default" className="mt-2" onClick={start}>
              Try again
            </Button>
          </CardHeader>
        </Card>
      </div>
    );
  }

  const appInfo = info as AppInfo;
  return (
    <div className="flex h-screen flex-col">
      <header className="sticky top-0 z-40 flex h-14 shrink-0 items-center gap-6 border-b bg-background/90 px-4 backdrop-blur">
        <div className="flex items-center gap-2">
          <ShieldLogo />
          <span className="font-semibold">Larkvane</span>
        </div>
        <div role="tablist" aria-label="Sections" className="flex items-center gap-1">
          {TABS.map((id) => (
            <Button
              key={id}
              role="tab"
              id={`tab-${id}`}
              aria-selected={tab === id}
              aria-controls={`panel-${id}`}
              size="sm"
              variant={tab === id ? "secondary" : "ghost"}
              onClick={() => setTab(id)}
            >
              {tabLabel(id, history.length)}
            </Button>
          ))}
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto">
        <div id="panel-protect" role="tabpanel" aria-labelledby="tab-protect" hidden={tab !== "protect"}>
          <ProtectPanel info={appInfo} outDir={outDir} onDone={onDone} onOpen={setCompareId} />
        </div>
        {tab === "history" && (
          <div id="panel-history" role="tabpanel" aria-labelledby="tab-history">
            <HistoryPanel entries={history} onCompare={setCompareId} onRemove={onRemove} />
          </div>
        )}
        {tab === "guide" && (
          <div id="panel-guide" role="tabpanel" aria-labelledby="tab-guide">
            <GuidePanel />
          </div>
        )}
        {tab === "settings" && (
          <div id="panel-settings" role="tabpanel" aria-labelledby="tab-settings">
            <SettingsPanel info={appInfo} outDir={outDir} onOutDir={onOutDir} onEngineChanged={onEngineChanged} />
          </div>
        )}
      </main>
      {compareId !== null && (
        <CompareDialog entries={history} id={compareId} onNavigate={setCompareId} onClose={() => setCompareId(null)} />
      )}
    </div>
  );
}
