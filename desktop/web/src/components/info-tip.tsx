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
        ⓘ
      </PopoverTrigger>
      <PopoverContent side="left" className="text-xs leading-relaxed">
        {text}
      </PopoverContent>
    </Popover>
  );
}
