import { cn } from "@/lib/utils";

/** The small label in a top corner of a picture or video ("Original", "Protected"). */
export function Corner({ side = "left", children }: { side?: "left" | "right"; children: string }) {
  return (
    <span
      className={cn(
        "pointer-events-none absolute top-2 rounded bg-black/60 px-1.5 py-0.5 text-xs text-white",
        side === "left" ? "left-2" : "right-2",
      )}
    >
      {children}
    </span>
  );
}
