import { useRef } from "react";

type AutoFocusHandler = (event: Event) => void;

/**
 * Hands focus back to the element that held it when an overlay opened. Radix returns focus
 * only to its own Trigger, and the screens open their overlays from plain buttons (a row's
 * "Mark text", a card's "Compare"), so without this focus would fall to the body on close.
 * A caller's own handler runs first; one that prevents the default keeps focus where it put it.
 */
export function useReturnFocus(onOpenAutoFocus?: AutoFocusHandler, onCloseAutoFocus?: AutoFocusHandler) {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus(event: Event) {
      const active = document.activeElement;
      opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
      onOpenAutoFocus?.(event);
    },
    onCloseAutoFocus(event: Event) {
      onCloseAutoFocus?.(event);
      const target = opener.current;
      opener.current = null;
      if (event.defaultPrevented || !target?.isConnected || target.matches(":disabled")) return;
      event.preventDefault();
      target.focus();
    },
  };
}
