import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { PauseIcon, PlayIcon, SkipBackIcon, SkipForwardIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { formatPlayerTime } from "@/services/format";
import type { Region } from "@/services/types";
import {
  DEFAULT_RATIO,
  MAX_AREAS,
  SEEK_STEP,
  arrowStep,
  dragArea,
  finishDraw,
  knownDuration,
  nudgeArea,
  pointerFraction,
  replaceAt,
  roundRegions,
  seekTime,
  type Drag,
  type DragKind,
} from "./regions";

export interface RegionEditorProps {
  src: string;
  regions: Region[];
  onChange: (regions: Region[]) => void;
}

export function RegionEditor({ src, regions, onChange }: RegionEditorProps) {
  const frame = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const playButton = useRef<HTMLButtonElement>(null);
  // The area whose box takes focus once a removal has renumbered the boxes.
  const focusAfterRemove = useRef<number | null>(null);
  const drag = useRef<Drag | null>(null);
  // The newest list, so that a drag's moves never build on a stale render.
  const latest = useRef(regions);
  latest.current = regions;
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(Number.NaN);
  const [ratio, setRatio] = useState(DEFAULT_RATIO);

  useEffect(() => {
    drag.current = null;
  }, [src]);

  useEffect(() => {
    const index = focusAfterRemove.current;
    if (index === null) return;
    focusAfterRemove.current = null;
    const boxes = frame.current?.querySelectorAll<HTMLElement>("[data-area]") ?? [];
    (boxes[Math.min(index, boxes.length - 1)] ?? playButton.current)?.focus();
  }, [regions]);

  const change = (next: Region[]) => {
    const rounded = roundRegions(next);
    latest.current = rounded;
    onChange(rounded);
  };

  const position = (e: ReactPointerEvent) => {
    const rect = frame.current!.getBoundingClientRect();
    return pointerFraction(e.clientX, e.clientY, rect);
  };

  const begin = (e: ReactPointerEvent, kind: DragKind, index: number) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const p = position(e);
    const list = latest.current;
    if (kind === "draw") {
      if (list.length >= MAX_AREAS) return;
      drag.current = { kind, index: list.length, start: p, origin: [p.x, p.y, 0, 0] };
      change([...list, [p.x, p.y, 0, 0]]);
    } else {
      drag.current = { kind, index, start: p, origin: [...list[index]] as Region };
    }
    try {
      frame.current?.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic or already released pointer cannot be captured; the drag still works inside the frame.
    }
  };

  const move = (e: ReactPointerEvent) => {
    const current = drag.current;
    if (!current) return;
    change(replaceAt(latest.current, current.index, dragArea(current, position(e))));
  };

  const end = () => {
    const current = drag.current;
    if (!current) return;
    drag.current = null;
    if (current.kind === "draw") {
      const next = finishDraw(latest.current, current.index);
      if (next !== latest.current) change(next);
    }
  };

  const remove = (index: number) => {
    focusAfterRemove.current = index;
    change(latest.current.filter((_, j) => j !== index));
  };

  const onAreaKey = (e: ReactKeyboardEvent, kind: "move" | "resize", index: number) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      remove(index);
      return;
    }
    const step = arrowStep(e.key, e.shiftKey);
    if (!step) return;
    e.preventDefault();
    change(replaceAt(latest.current, index, nudgeArea(kind, latest.current[index], step)));
  };

  const known = knownDuration(duration);
  const seek = (wanted: number) => {
    const t = seekTime(wanted, duration);
    if (video.current) video.current.currentTime = t;
    setTime(t);
  };

  return (
    <div className="flex min-h-0 flex-col gap-3">
      {/* The stage wants the picture's full-width height and gives way when the window is
          shorter; the frame is the largest box of the video's shape inside it, in whole pixels,
          so a portrait clip fits with every control below it still on screen. */}
      <div className="min-h-0 w-full shrink [container-type:size]" style={{ aspectRatio: ratio }}>
        <div
          ref={frame}
          data-testid="region-frame"
          className="relative mx-auto touch-none overflow-hidden rounded-md bg-black select-none"
          style={{ aspectRatio: ratio, height: `round(down, min(100cqh, 100cqw / ${ratio}), 1px)` }}
          onPointerDown={(e) => begin(e, "draw", -1)}
          onPointerMove={move}
          onPointerUp={end}
          onPointerCancel={end}
        >
          <video
            ref={video}
            src={src}
            muted
            playsInline
            preload="metadata"
            className="pointer-events-none block size-full"
            onLoadedMetadata={(e) => {
              const v = e.currentTarget;
              setDuration(v.duration);
              if (v.videoWidth > 0 && v.videoHeight > 0) setRatio(v.videoWidth / v.videoHeight);
            }}
            onDurationChange={(e) => setDuration(e.currentTarget.duration)}
            onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
          />
          {regions.map(([x, y, w, h], i) => (
            <div
              key={i}
              role="button"
              tabIndex={0}
              data-area={i}
              aria-label={`Move area ${i + 1}`}
              className="absolute cursor-move border-2 border-primary bg-primary/20 outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1"
              style={{ left: `${x * 100}%`, top: `${y * 100}%`, width: `${w * 100}%`, height: `${h * 100}%` }}
              onPointerDown={(e) => begin(e, "move", i)}
              onKeyDown={(e) => onAreaKey(e, "move", i)}
            >
              <span className="absolute top-0.5 left-1 text-[10px] font-semibold text-primary-foreground drop-shadow">{i + 1}</span>
              <button
                type="button"
                aria-label={`Delete area ${i + 1}`}
                className="absolute -top-2 -right-2 flex size-4 items-center justify-center rounded-full bg-primary text-[11px] leading-none text-primary-foreground shadow"
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => remove(i)}
              >
                ×
              </button>
              <span
                role="button"
                tabIndex={0}
                aria-label={`Resize area ${i + 1}`}
                className="absolute -right-1 -bottom-1 size-2.5 cursor-nwse-resize bg-primary outline-none focus-visible:ring-2 focus-visible:ring-ring"
                onPointerDown={(e) => begin(e, "resize", i)}
                onKeyDown={(e) => onAreaKey(e, "resize", i)}
              />
            </div>
          ))}
        </div>
      </div>
      <div className="flex items-center gap-2">
        <Button
          ref={playButton}
          type="button"
          variant="outline"
          size="icon-sm"
          aria-label={playing ? "Pause" : "Play"}
          onClick={() => {
            const v = video.current;
            if (!v) return;
            if (playing) v.pause();
            else v.play()?.catch(() => undefined);
          }}
        >
          {playing ? <PauseIcon /> : <PlayIcon />}
        </Button>
        <Button type="button" variant="ghost" size="icon-sm" aria-label="Back 0.5 seconds" onClick={() => seek(time - SEEK_STEP)}>
          <SkipBackIcon />
        </Button>
        <Button type="button" variant="ghost" size="icon-sm" aria-label="Forward 0.5 seconds" onClick={() => seek(time + SEEK_STEP)}>
          <SkipForwardIcon />
        </Button>
        <Slider
          className="mx-2 flex-1"
          min={0}
          // An empty range (0 to 0) would place the thumb at NaN %: until the duration is known
          // the slider stays disabled at 0 instead.
          max={known > 0 ? known : 1}
          disabled={known === 0}
          step={0.1}
          value={[Math.min(time, known)]}
          onValueChange={([v]) => seek(v)}
          aria-label="Seek"
        />
        <span className="text-xs whitespace-nowrap text-muted-foreground tabular-nums">
          {formatPlayerTime(time)} / {formatPlayerTime(duration)}
        </span>
      </div>
      <p className="text-xs text-muted-foreground">
        Play the video to find the text, then drag over the video to draw boxes around it. The boxes stay fixed for the whole
        video.
      </p>
    </div>
  );
}
