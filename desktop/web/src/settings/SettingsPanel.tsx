import { useEffect, useState } from "react";
import { FolderOpenIcon } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { errorText } from "@/services/format";
import { chooseFolder, defaultOutDir } from "@/services/shell";
import type { AppInfo } from "@/services/types";
import { setTheme, useTheme, type ThemeChoice } from "@/theme/theme";
import { GpuMethodsCard } from "./GpuMethodsCard";

export interface SettingsPanelProps {
  info: AppInfo;
  outDir: string | null;
  onOutDir: (outDir: string | null) => void;
  onEngineChanged: () => void;
}

const THEMES: ThemeChoice[] = ["dark", "light", "system"];

export function versionLine(info: AppInfo): string {
  const methods = Array.isArray(info.methods) ? info.methods.filter((m) => typeof m === "string") : [];
  return `Larkvane ${info.version} · engine methods: ${methods.length > 0 ? methods.join(", ") : "none"}`;
}

export function SettingsPanel({ info, outDir, onOutDir, onEngineChanged }: SettingsPanelProps) {
  const [fallback, setFallback] = useState("");
  const { theme } = useTheme();

  useEffect(() => {
    let live = true;
    defaultOutDir().then(
      (path) => live && setFallback(path),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const shown = outDir ?? fallback;
  return (
    <div className="mx-auto grid w-full max-w-3xl gap-4 px-4 py-6">
      <Card>
        <CardHeader>
          <CardTitle>Output folder</CardTitle>
          <CardDescription>Protected files are saved here as “name-protected”. Nothing is ever overwritten.</CardDescription>
        </CardHeader>
        <CardContent className="grid gap-3">
          <code className="block truncate rounded-md bg-muted px-2.5 py-1.5 font-mono text-xs" title={shown} data-testid="out-dir">
            {shown}
          </code>
          <div className="flex gap-2">
            <Button
              variant="outline"
              size="sm"
              onClick={() =>
                chooseFolder().then(
                  (path) => {
                    if (path) onOutDir(path);
                  },
                  (err) => toast.error(errorText(err)),
                )
              }
            >
              <FolderOpenIcon />
              Choose…
            </Button>
            {outDir !== null && (
              <Button variant="ghost" size="sm" onClick={() => onOutDir(null)}>
                Use Documents/Larkvane
              </Button>
            )}
          </div>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>Appearance</CardTitle>
        </CardHeader>
        <CardContent>
          <RadioGroup aria-label="Theme" value={theme} onValueChange={(v) => setTheme(v as ThemeChoice)} className="flex gap-5">
            {THEMES.map((value) => (
              <div key={value} className="flex items-center gap-2">
                <RadioGroupItem value={value} id={`theme-${value}`} />
                <Label htmlFor={`theme-${value}`} className="font-normal">
                  {value[0].toUpperCase() + value.slice(1)}
                </Label>
              </div>
            ))}
          </RadioGroup>
        </CardContent>
      </Card>
      <GpuMethodsCard info={info} onChanged={onEngineChanged} />
      <p className="text-xs text-muted-foreground">{versionLine(info)}</p>
    </div>
  );
}
