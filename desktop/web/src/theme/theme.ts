import { useEffect, useState } from "react";

export type ThemeChoice = "dark" | "light" | "system";

const KEY = "theme";
const QUERY = "(prefers-color-scheme: dark)";
const subscribers = new Set<() => void>();

export function readTheme(): ThemeChoice {
  try {
    const stored = window.localStorage.getItem(KEY);
    return stored === "light" || stored === "system" ? stored : "dark";
  } catch {
    return "dark";
  }
}

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(QUERY).matches;
}

export function applyTheme(): void {
  const theme = readTheme();
  const dark = theme === "dark" || (theme === "system" && systemDark());
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

/** Applies the stored choice and tells every subscriber. */
function refresh(): void {
  applyTheme();
  for (const subscriber of [...subscribers]) subscriber();
}

export function setTheme(theme: ThemeChoice): void {
  try {
    window.localStorage.setItem(KEY, theme);
  } catch {
    // A full or disabled storage keeps the previous choice on the next start.
  }
  refresh();
}

function subscribe(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

let watching = false;

/** Follows the system's colour preference whatever the stored choice, as the choice may change. */
function watchSystem(): void {
  if (watching || typeof window.matchMedia !== "function") return;
  watching = true;
  const query = window.matchMedia(QUERY);
  if (typeof query.addEventListener === "function") query.addEventListener("change", refresh);
  else if (typeof query.addListener === "function") query.addListener(refresh);
}

export function useTheme(): { theme: ThemeChoice; dark: boolean } {
  const read = () => ({ theme: readTheme(), dark: document.documentElement.classList.contains("dark") });
  const [state, setState] = useState(read);
  useEffect(() => {
    watchSystem();
    setState(read());
    return subscribe(() => setState(read()));
  }, []);
  return state;
}
