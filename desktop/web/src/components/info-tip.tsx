import { InfoIcon } from "lucide-react";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";

/** The small ⓘ button whose popover explains a setting. */
export function InfoTip({ text }: { text: string }) {
  if (!text) return null;
  return (
    <Popover>
      <PopoverTrigger
        type="button"
        aria-label={`More info: ${text}`}
        className="inline-flex size-4 items-center justify-center rounded-full text-xs text-muted-foreground hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
      >
        {/* The circled-i glyph (U+24D8) is drawn, since many system fonts lack it. */}
        <InfoIcon className="size-3.5" aria-hidden="true" />
      </PopoverTrigger>
      <PopoverContent side="left" className="text-xs leading-relaxed">
        {text}
      </PopoverContent>
    </Popover>
  );
}
