import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { HistoryEntry } from "@/services/types";
import { fakeShell, settle } from "../../test/fake";
import { ProtectPanel } from "./ProtectPanel";

const info = { methods: ["glaze", "nightshade", "harmony", "vanish"], os: "linux", version: "0.1.0" };

function mount() {
  const onDone = vi.fn<(entry: HistoryEntry) => void>();
  render(<ProtectPanel info={info} outDir="/out" onDone={onDone} onOpen={() => undefined} />);
  return onDone;
}

async function drop(paths: string[], folders?: string[]) {
  await act(async () => {
    fakeShell().drop(paths, folders);
    await settle(5);
  });
}

function rowOf(name: string) {
  return screen.getByText(name).closest("li") as HTMLElement;
}

async function startQueue(count: number) {
  const label = `Protect ${count} ${count === 1 ? "file" : "files"}`;
  fireEvent.click(screen.getByRole("button", { name: label }));
  fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: label }));
}

describe("ProtectPanel queue", () => {
  it("stops a row cancelled during its check before any job starts", async () => {
    mount();
    await drop(["/in/a.png"]);
    fakeShell().config.holdProbes = true;
    await startQueue(1);
    await waitFor(() => expect(fakeShell().callsOf("probe")).toHaveLength(2));
    expect(rowOf("a.png").dataset.status).toBe("running");
    fireEvent.click(within(rowOf("a.png")).getByRole("button", { name: "Cancel" }));
    expect(within(rowOf("a.png")).getByText("Cancelling…")).toBeInTheDocument();
    act(() => fakeShell().releaseProbes());
    await waitFor(() => expect(rowOf("a.png").dataset.status).toBe("cancelled"));
    expect(within(rowOf("a.png")).getByText("Cancelled", { selector: "div" })).toBeInTheDocument();
    expect(fakeShell().callsOf("protect")).toHaveLength(0);
    expect(fakeShell().callsOf("cancel")).toHaveLength(0);
  });

  it("ends Protected when protect resolves although Cancel was pressed", async () => {
    const onDone = mount();
    fakeShell().config.autoFinish = false;
    await drop(["/in/a.png"]);
    await startQueue(1);
    await waitFor(() => expect(fakeShell().callsOf("protect")).toHaveLength(1));
    const job = fakeShell().callsOf("protect")[0].args.job as string;
    // The backend finishes the job before the cancel reaches it.
    fakeShell().jobs[job].settled = false;
    act(() => fakeShell().finish(job));
    fireEvent.click(within(rowOf("a.png")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(rowOf("a.png").dataset.status).toBe("done"));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(within(rowOf("a.png")).getByText("a-protected.png")).toBeInTheDocument();
  });

  it("lets the fresh probe before a job decide its type, methods and history entry", async () => {
    const onDone = mount();
    fakeShell().config.recordQueue["/in/track.png"] = [
      { type: "image", ext: "png", width: 10, height: 10, size: 100 },
      { type: "audio", ext: "wav", seconds: 4, size: 100 },
    ];
    await drop(["/in/track.png"]);
    await startQueue(1);
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    const [call] = fakeShell().callsOf("protect");
    expect(call.args.options).toMatchObject({ type: "audio", methods: ["harmony"] });
    const entry = onDone.mock.calls[0][0];
    expect(entry).toMatchObject({ id: call.args.job, name: "track.png", type: "audio", methods: ["harmony"], input: "/in/track.png" });
    expect(entry.time).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it.each([
    ["the first of two done events", 2, { "Embedding shift": 0.0123, "L∞ (/255)": 13, "PSNR (dB)": 32.81, SSIM: null },
      ["JPEG output weakens the protection"]],
    ["no done event", 0, {}, []],
  ])("keeps %s in the history entry", async (_, doneEvents, metrics, warnings) => {
    const onDone = mount();
    fakeShell().config.doneEvents = doneEvents;
    await drop(["/in/a.png"]);
    await startQueue(1);
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(onDone.mock.calls[0][0]).toMatchObject({ metrics, warnings });
  });

  it("fails a job with the backend's text and goes on with the next row", async () => {
    const onDone = mount();
    await drop(["/in/a.png", "/in/b.wav"]);
    fakeShell().config.protectError = "input file not found";
    await startQueue(2);
    await waitFor(() => expect(rowOf("b.wav").dataset.status).toBe("failed"));
    expect(rowOf("a.png").dataset.status).toBe("failed");
    expect(within(rowOf("a.png")).getByText("input file not found")).toBeInTheDocument();
    expect(fakeShell().callsOf("protect").map((c) => c.args.input)).toEqual(["/in/a.png", "/in/b.wav"]);
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe("ProtectPanel overlays", () => {
  it("closes only the tip on Escape, and a press inside the tip keeps the sheet and its edits", async () => {
    mount();
    await drop(["/in/a.png"]);
    fireEvent.click(screen.getByRole("button", { name: "Protect 1 file" }));
    const sheet = await screen.findByRole("dialog");
    fireEvent.click(within(sheet).getByRole("checkbox", { name: "Text removal" }));
    fireEvent.click(within(sheet).getByRole("button", { name: /^More info: Erases the text areas/ }));
    const tipText = { selector: "[data-slot=popover-content]" };
    const tip = await screen.findByText(/^Erases the text areas/, tipText);
    fireEvent.pointerDown(tip);
    fireEvent.mouseDown(tip);
    fireEvent.click(tip);
    await settle(5);
    expect(sheet).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement ?? tip, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText(/^Erases the text areas/, tipText)).toBeNull());
    expect(sheet).toBeInTheDocument();
    expect(within(sheet).getByRole("checkbox", { name: "Text removal" })).toHaveAttribute("data-state", "checked");
  });
});

describe("ProtectPanel focus", () => {
  // A keyboard user's press: the button has focus when it is activated.
  function press(button: HTMLElement) {
    button.focus();
    fireEvent.click(button);
  }

  it.each([
    ["the settings sheet", "/in/a.png", "Protect 1 file"],
    ["the mark-text dialog", "/in/clip.mp4", "Mark text"],
  ])("returns to the opener when %s closes", async (_, path, opener) => {
    mount();
    await drop([path]);
    const button = screen.getByRole("button", { name: opener });
    press(button);
    fireEvent.keyDown(await screen.findByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button));
  });

  it("moves to the file list when the queue takes the files and the opener is disabled", async () => {
    mount();
    fakeShell().config.autoFinish = false;
    await drop(["/in/a.png"]);
    press(screen.getByRole("button", { name: "Protect 1 file" }));
    press(within(await screen.findByRole("dialog")).getByRole("button", { name: "Protect 1 file" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Files" })));
  });
});

describe("ProtectPanel announcements", () => {
  it("tells a screen reader when a job starts and ends, never its progress ticks", async () => {
    mount();
    fakeShell().config.autoFinish = false;
    await drop(["/in/a.png"]);
    const status = screen.getByRole("status");
    expect(status).toBeEmptyDOMElement();
    await startQueue(1);
    await waitFor(() => expect(status).toHaveTextContent("Protecting a.png"));
    const [call] = fakeShell().callsOf("protect");
    act(() => fakeShell().progress(call.args.job, 53, "Cloaking frames · 53/750"));
    expect(within(rowOf("a.png")).getByText("Cloaking frames · 53/750")).toBeInTheDocument();
    expect(status).toHaveTextContent(/^Protecting a\.png$/);
    expect(rowOf("a.png").closest("[aria-live]")).toBeNull();
    act(() => fakeShell().finish(call.args.job));
    await waitFor(() => expect(status).toHaveTextContent(/^a\.png protected$/));
  });
});

describe("ProtectPanel drops", () => {
  it("adds the files of a drop as usual and gives a dropped folder its own message, without probing it", async () => {
    mount();
    await drop(["/in/coffee.png", "/in/Album"], ["/in/Album"]);
    await waitFor(() => expect(rowOf("coffee.png").dataset.status).toBe("ready"));
    expect(rowOf("Album").dataset.status).toBe("failed");
    expect(within(rowOf("Album")).getByText("This is a folder: drop the files inside it instead")).toBeInTheDocument();
    await drop(["/in/Other"], ["/in/Other"]);
    expect(rowOf("Other").dataset.status).toBe("failed");
    expect(fakeShell().callsOf("probe").map((c) => c.args.paths)).toEqual([["/in/coffee.png"]]);
  });
});
