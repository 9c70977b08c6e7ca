import { useId } from "react";
import { cn } from "@/lib/utils";

/** The app's shield; the ring between shield and core takes the page background. */
export function ShieldLogo({ className }: { className?: string }) {
  const id = `lv-shield-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  return (
    <svg viewBox="6 4 52 56" aria-hidden="true" className={cn("size-6", className)}>
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#38bdf8" />
          <stop offset="1" stopColor="#8b5cf6" />
        </linearGradient>
      </defs>
      <path d="M32 6 L54 14 V30 C54 44 44.5 54 32 58 C19.5 54 10 44 10 30 V14 Z" fill={`url(#${id})`} />
      <path
        d="M32 13 L47.5 18.6 V30.5 C47.5 40.6 40.9 47.9 32 51 C23.1 47.9 16.5 40.6 16.5 30.5 V18.6 Z"
        className="fill-background"
      />
      <path d="M32 19 L42 22.6 V30.8 C42 37.4 37.8 42.3 32 44.6 Z" fill={`url(#${id})`} />
      <path d="M32 19 L22 22.6 V30.8 C22 37.4 26.2 42.3 32 44.6 Z" fill={`url(#${id})`} opacity="0.35" />
    </svg>
  );
}
