import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { MinusIcon, PlusIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { proposeScale, wheelScale, type ZoomState } from "./compare";

export interface ZoomViewerProps {
  src: string;
  alt: string;
  className?: string;
}

export function ZoomViewer({ src, alt, className }: ZoomViewerProps) {
  const [zoom, setZoom] = useState<ZoomState>({ s: 1, x: 0, y: 0 });
  const box = useRef<HTMLDivElement>(null);
  const image = useRef<HTMLImageElement>(null);
  const pointers = useRef(new Map<number, { x: number; y: number }>());
  const lastDistance = useRef(0);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  const propose = (value: number) => setZoom((z) => proposeScale(z, value));

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    // Not passive: the wheel zooms the picture and must never scroll the page.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => proposeScale(z, wheelScale(z.s, e.deltaY)));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const release = (e: ReactPointerEvent) => {
    pointers.current.delete(e.pointerId);
    lastDistance.current = 0;
  };

  const distance = () => {
    const [a, b] = [...pointers.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };

  return (
    <div
      ref={box}
      data-testid="zoom-viewer"
      className={cn("relative flex size-full touch-none items-center justify-center overflow-hidden", zoom.s > 1 && "cursor-grab", className)}
      onPointerDown={(e) => {
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // Capture is best effort.
        }
        pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
      }}
      onPointerMove={(e) => {
        const previous = pointers.current.get(e.pointerId);
        if (!previous) return;
        pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
        if (pointers.current.size === 2) {
          const d = distance();
          if (lastDistance.current > 0) propose(zoomRef.current.s * (d / lastDistance.current));
          lastDistance.current = d;
        } else if (zoomRef.current.s > 1) {
          const dx = e.clientX - previous.x;
          const dy = e.clientY - previous.y;
          setZoom((z) => ({ ...z, x: z.x + dx, y: z.y + dy }));
        }
      }}
      onPointerUp={release}
      onPointerCancel={release}
    >
      <img
        ref={image}
        src={src}
        alt={alt}
        draggable={false}
        className="max-h-full max-w-full object-contain select-none"
        style={{ transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.s})` }}
      />
      <div
        className="absolute top-2 left-2 flex items-center gap-1 rounded-lg bg-black/50 p-1 text-xs text-white backdrop-blur"
        onPointerDown={(e) => e.stopPropagation()}
      >
        <Button variant="ghost" size="icon-xs" aria-label="Zoom out" className="text-white hover:bg-white/15 hover:text-white" onClick={() => propose(zoom.s / 1.5)}>
          <MinusIcon />
        </Button>
        <span className="w-11 text-center tabular-nums" data-testid="zoom-level">
          {Math.round(zoom.s * 100)}%
        </span>
        <Button variant="ghost" size="icon-xs" aria-label="Zoom in" className="text-white hover:bg-white/15 hover:text-white" onClick={() => propose(zoom.s * 1.5)}>
          <PlusIcon />
        </Button>
        <Button variant="ghost" size="xs" className="text-white hover:bg-white/15 hover:text-white" onClick={() => setZoom({ s: 1, x: 0, y: 0 })}>
          Fit
        </Button>
        <Button
          variant="ghost"
          size="xs"
          className="text-white hover:bg-white/15 hover:text-white"
          onClick={() => {
            const img = image.current;
            if (!img || img.naturalWidth === 0) return;
            const fitted = img.getBoundingClientRect().width / zoom.s;
            if (fitted > 0) propose(img.naturalWidth / fitted);
          }}
        >
          Actual size
        </Button>
      </div>
    </div>
  );
}
