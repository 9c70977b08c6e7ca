import { useRef, useState } from "react";
import { PauseIcon, PlayIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { formatPlayerTime } from "@/services/format";
import { Corner } from "./Corner";

export interface VideoPairPlayerProps {
  original: string;
  protectedSrc: string;
  name: string;
}

const DRIFT = 0.3;

export function VideoPairPlayer({ original, protectedSrc, name }: VideoPairPlayerProps) {
  const left = useRef<HTMLVideoElement>(null);
  const right = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);

  const both = () => [left.current, right.current].filter((v): v is HTMLVideoElement => v !== null);
  const known = Number.isFinite(duration) ? duration : 0;

  return (
    <div className="grid w-full gap-3 p-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="relative">
          <video
            ref={left}
            src={original}
            muted
            playsInline
            preload="metadata"
            aria-label={`Original: ${name}`}
            className="max-h-[70vh] w-full rounded-md bg-black"
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
          />
          <Corner>Original</Corner>
        </div>
        <div className="relative">
          <video
            ref={right}
            src={protectedSrc}
            muted
            playsInline
            preload="metadata"
            aria-label={`Protected: ${name}`}
            className="max-h-[70vh] w-full rounded-md bg-black"
            onLoadedMetadata={(e) => setDuration(e.currentTarget.duration)}
            onTimeUpdate={(e) => {
              const t = e.currentTarget.currentTime;
              setTime(t);
              const other = left.current;
              if (other && Math.abs(other.currentTime - t) > DRIFT) other.currentTime = t;
            }}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
          />
          <Corner>Protected</Corner>
        </div>
      </div>
      <div className="flex items-center gap-3 text-white">
        <Button
          variant="secondary"
          size="icon"
          aria-label={playing ? "Pause" : "Play"}
          onClick={() => {
            if (playing) both().forEach((v) => v.pause());
            else both().forEach((v) => v.play()?.catch(() => undefined));
          }}
        >
          {playing ? <PauseIcon /> : <PlayIcon />}
        </Button>
        <input
          type="range"
          aria-label="Seek both videos"
          min={0}
          max={known}
          step={0.1}
          value={Math.min(time, known)}
          className="flex-1 accent-sky-400"
          onChange={(e) => {
            const t = Math.min(Math.max(Number(e.target.value), 0), known);
            both().forEach((v) => (v.currentTime = t));
            setTime(t);
          }}
        />
        <span className="text-xs tabular-nums">
          {formatPlayerTime(time)} / {formatPlayerTime(duration)}
        </span>
      </div>
    </div>
  );
}
