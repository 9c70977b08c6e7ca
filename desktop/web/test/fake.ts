export interface FakeCall {
  name: string;
  args: Record<string, any>;
}

export interface FakeShell {
  config: Record<string, any>;
  calls: FakeCall[];
  jobs: Record<string, { settled: boolean }>;
  reset(): void;
  releaseProbes(): void;
  drop(paths: string[], folders?: string[]): void;
  callsOf(name: string): FakeCall[];
  finish(job: string): void;
  progress(job: string, progress: number, message: string): void;
  installProgress(step: string, progress: number): void;
  finishInstall(): void;
}

export function fakeShell(): FakeShell {
  return (window as unknown as { __fakeShell: FakeShell }).__fakeShell;
}

/** Lets the stand-in's queued answers and React's updates run. */
export function settle(ms = 0): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
