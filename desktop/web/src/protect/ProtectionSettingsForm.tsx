import { useId, useState } from "react";
import { ChevronDownIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { Slider } from "@/components/ui/slider";
import { InfoTip } from "@/components/info-tip";
import { cn } from "@/lib/utils";
import { MethodLabels, type MethodEntry } from "@/services/methods";
import type { MediaType } from "@/services/types";
import {
  EPS_MAX,
  EPS_MIN,
  EPS_STEP,
  TARGET_MAX,
  epsText,
  missingMethods,
  protectLabel,
  roundEps,
  targetAllowed,
  targetPlaceholder,
  toggleMethod,
  type JobSettings,
  type ReadyCounts,
} from "./jobSettings";

const INTENSITY_TIP =
  "Higher is stronger but easier to notice. For HarmonyCloak-style, 0.20 puts the noise right at the masking threshold. Research methods use ε as their per-pixel or per-sample limit; the papers use about 0.03–0.06. See the Protection guide (footer) for real examples at every intensity.";
const OVERRIDE_TIP = "Overrides the main Intensity for this method only. The total change stays within the largest ε you set.";
const TARGET_TIP = "Optional. Used by the Standard methods. The same target always gives the same pattern.";
const OUTPUT_TIP = "Lossless keeps the full perturbation. JPEG, MP3 and MP4 re-compression weaken the protection.";
const TARGET_WARNING = "Target may contain up to 40 letters, digits, spaces, '-' or '_'.";

type ListKey = "imageMethods" | "audioMethods" | "videoMethods";

export interface ProtectionSettingsFormProps {
  catalog: MethodEntry[];
  counts: ReadyCounts;
  initial: JobSettings;
  onSubmit: (settings: JobSettings) => void;
}

function Heading({ children }: { children: string }) {
  return <div className="mt-1 text-[0.7rem] font-medium tracking-wide text-muted-foreground uppercase">{children}</div>;
}

function MethodRow({ entry, checked, disabled, tip, onChange }: {
  entry: MethodEntry;
  checked: boolean;
  disabled: boolean;
  tip: string;
  onChange: (on: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-center gap-2 py-0.5">
      <Checkbox id={id} checked={checked} disabled={disabled} onCheckedChange={(v) => onChange(v === true)} />
      <Label htmlFor={id} className={cn("font-normal", disabled && "text-muted-foreground")}>
        {entry.name}
      </Label>
      <InfoTip text={tip} />
    </div>
  );
}

function MediaMethods({ legend, media, list, catalog, onToggle }: {
  legend: string;
  media: MediaType;
  list: string[];
  catalog: MethodEntry[];
  onToggle: (id: string, on: boolean) => void;
}) {
  const tiers = (["standard", "research"] as const).map((tier) => ({
    tier,
    entries: catalog.filter((e) => e.media === media && e.tier === tier),
  }));
  return (
    <fieldset className="grid gap-1">
      <legend className="mb-1 text-sm font-medium">{legend}</legend>
      {tiers
        .filter((t) => t.entries.length > 0)
        .map(({ tier, entries }) => (
          <div key={tier} className="grid gap-0.5">
            <Heading>{tier === "standard" ? "Standard" : "Research"}</Heading>
            {entries.map((entry) => (
              <MethodRow
                key={entry.id}
                entry={entry}
                checked={list.includes(entry.id)}
                disabled={!entry.available}
                tip={entry.available ? (MethodLabels[entry.id]?.help ?? "") : (entry.reason ?? "")}
                onChange={(on) => onToggle(entry.id, on)}
              />
            ))}
          </div>
        ))}
    </fieldset>
  );
}

/** A radio group of the kit: one labelled radio per option. */
function Choices<T extends string>({ label, value, options, onChange, className }: {
  label: string;
  value: T;
  options: [T, string][];
  onChange: (value: T) => void;
  className?: string;
}) {
  const id = useId();
  return (
    <RadioGroup aria-label={label} value={value} onValueChange={(v) => onChange(v as T)} className={className}>
      {options.map(([option, text]) => (
        <div key={option} className="flex items-center gap-2">
          <RadioGroupItem value={option} id={`${id}-${option}`} />
          <Label htmlFor={`${id}-${option}`} className="font-normal">
            {text}
          </Label>
        </div>
      ))}
    </RadioGroup>
  );
}

function EpsSlider({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  return (
    <Slider
      min={EPS_MIN}
      max={EPS_MAX}
      step={EPS_STEP}
      value={[value]}
      onValueChange={([v]) => onChange(roundEps(v))}
      aria-label={label}
      aria-valuetext={epsText(value)}
    />
  );
}

function MethodIntensityRow({ id, settings, onChange }: {
  id: string;
  settings: JobSettings;
  onChange: (methodEps: Record<string, number>) => void;
}) {
  const label = MethodLabels[id]?.label ?? id;
  const override = settings.methodEps[id];
  const value = override ?? settings.intensity;
  return (
    <div className="grid gap-2">
      <div className="flex items-center gap-2">
        <span className="text-sm">{label}</span>
        <InfoTip text={OVERRIDE_TIP} />
        <span className="ml-auto flex items-center gap-2">
          {override !== undefined && (
            <button
              type="button"
              className="text-xs text-muted-foreground underline underline-offset-2 hover:text-foreground"
              onClick={() => {
                const next = { ...settings.methodEps };
                delete next[id];
                onChange(next);
              }}
            >
              reset
            </button>
          )}
          <span className="text-xs tabular-nums text-muted-foreground">{epsText(value)}</span>
        </span>
      </div>
      <EpsSlider label={`${label} intensity`} value={value} onChange={(v) => onChange({ ...settings.methodEps, [id]: v })} />
    </div>
  );
}

export function ProtectionSettingsForm({ catalog, counts, initial, onSubmit }: ProtectionSettingsFormProps) {
  const [settings, setSettings] = useState<JobSettings>(() => structuredClone(initial));
  const [advanced, setAdvanced] = useState(false);
  const targetId = useId();
  const update = (patch: Partial<JobSettings>) => setSettings((s) => ({ ...s, ...patch }));
  const toggle = (key: ListKey) => (id: string, on: boolean) =>
    setSettings((s) => ({ ...s, [key]: toggleMethod(s[key], id, on) }));

  const total = counts.image + counts.audio + counts.video;
  const missing = missingMethods(counts, settings);
  const standard = (media: MediaType) => catalog.filter((e) => e.media === media && e.tier === "standard");
  const videoGroups = [
    { heading: "Frames", entries: standard("image") },
    { heading: "Sound", entries: standard("audio") },
    { heading: "Edit", entries: standard("video") },
  ];
  const toggleVideo = toggle("videoMethods");
  const overrideIds = [
    ...catalog.filter((e) => e.tier === "standard" && e.media !== "audio").map((e) => e.id),
    ...catalog.filter((e) => e.id === "harmony").map((e) => e.id),
  ];

  return (
    <Card className="border-0 bg-transparent py-0 ring-0">
      <CardHeader className="px-0">
        <CardTitle>Protection settings</CardTitle>
      </CardHeader>
      <CardContent className="grid gap-5 px-0">
        <form
          className="grid gap-5"
          onSubmit={(event) => {
            event.preventDefault();
            if (total > 0 && missing.length === 0) onSubmit(settings);
          }}
        >
          <MediaMethods legend="Image methods" media="image" list={settings.imageMethods} catalog={catalog} onToggle={toggle("imageMethods")} />
          <MediaMethods legend="Audio methods" media="audio" list={settings.audioMethods} catalog={catalog} onToggle={toggle("audioMethods")} />

          <fieldset className="grid gap-1">
            <legend className="mb-1 text-sm font-medium">Video methods</legend>
            {videoGroups.map((group) => (
              <div key={group.heading} className="grid gap-0.5">
                <Heading>{group.heading}</Heading>
                {group.entries.map((entry) => (
                  <MethodRow
                    key={entry.id}
                    entry={entry}
                    checked={settings.videoMethods.includes(entry.id)}
                    disabled={false}
                    tip={MethodLabels[entry.id]?.help ?? ""}
                    onChange={(on) => toggleVideo(entry.id, on)}
                  />
                ))}
              </div>
            ))}
            <div className="mt-2 grid gap-1.5">
              <span className="text-sm">Video output</span>
              <Choices
                label="Video output"
                className="flex gap-4"
                value={settings.videoFormat}
                options={[
                  ["original", "MP4"],
                  ["lossless", "Lossless MKV"],
                ]}
                onChange={(videoFormat) => update({ videoFormat })}
              />
            </div>
          </fieldset>

          <div className="grid gap-2.5">
            <div className="flex items-center gap-2">
              <span className="text-sm font-medium">Intensity</span>
              <InfoTip text={INTENSITY_TIP} />
              <span className="ml-auto text-sm tabular-nums">{epsText(settings.intensity)}</span>
            </div>
            <EpsSlider label="Intensity" value={settings.intensity} onChange={(v) => update({ intensity: v })} />
          </div>

          <div className="grid gap-4">
            <Button
              type="button"
              variant="ghost"
              className="w-full justify-between px-0 hover:bg-transparent dark:hover:bg-transparent"
              aria-expanded={advanced}
              onClick={() => setAdvanced((open) => !open)}
            >
              Advanced options
              <ChevronDownIcon className={cn("transition-transform", advanced && "rotate-180")} />
            </Button>
            {advanced && (
              <div className="grid gap-5">
                {overrideIds.map((id) => (
                  <MethodIntensityRow key={id} id={id} settings={settings} onChange={(methodEps) => update({ methodEps })} />
                ))}
                <div className="grid gap-2">
                  <div className="flex items-center gap-2">
                    <Label htmlFor={targetId}>Target</Label>
                    <InfoTip text={TARGET_TIP} />
                  </div>
                  <Input
                    id={targetId}
                    value={settings.target}
                    maxLength={TARGET_MAX}
                    placeholder={targetPlaceholder(settings)}
                    onChange={(e) => update({ target: e.target.value })}
                  />
                  {!targetAllowed(settings.target) && <p className="text-xs text-destructive">{TARGET_WARNING}</p>}
                </div>
                <div className="grid gap-2">
                  <div className="flex items-center gap-2">
                    <span className="text-sm font-medium">Output</span>
                    <InfoTip text={OUTPUT_TIP} />
                  </div>
                  <Choices
                    label="Output"
                    value={settings.format}
                    options={[
                      ["lossless", "Lossless (PNG / FLAC)"],
                      ["original", "Keep original format"],
                    ]}
                    onChange={(format) => update({ format })}
                  />
                </div>
              </div>
            )}
          </div>

          <div className="grid gap-1.5">
            <Button type="submit" className="w-full" disabled={total === 0 || missing.length > 0}>
              {protectLabel(total)}
            </Button>
            {missing.map((media) => (
              <p key={media} className="text-xs text-destructive">{`Choose at least one ${media} method`}</p>
            ))}
          </div>
        </form>
      </CardContent>
    </Card>
  );
}
