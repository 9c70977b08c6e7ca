import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell } from "../../test/fake";
import { AppRoot, tabLabel } from "./AppRoot";

describe("AppRoot", () => {
  it("recovers from a failed start with Try again and lands on Protect", async () => {
    fakeShell().config.infoFailures = ["engine error"];
    render(<AppRoot />);
    expect(screen.getByLabelText("Loading")).toBeInTheDocument();
    await screen.findByText("The protection engine didn't start: engine error");
    expect(screen.queryByRole("tablist")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    const protect = await screen.findByRole("tab", { name: "Protect" });
    expect(protect).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tablist", { name: "Sections" })).toBeInTheDocument();
    expect(fakeShell().callsOf("app_info")).toHaveLength(2);
  });

  it("keeps the Protect tab mounted but hidden while Settings shows the version line", async () => {
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("tab", { name: "Settings" }));
    expect(document.getElementById("panel-protect")).toHaveAttribute("hidden");
    await screen.findByText("Larkvane 0.1.0 · engine methods: glaze, nightshade, harmony, vanish");
  });

  it.each([
    [0, "History"],
    [1, "History (1)"],
    [501, "History (501)"],
  ])("labels History with %d entries as %s", (count, label) => {
    expect(tabLabel("history", count)).toBe(label);
  });
});

describe("AppRoot compare dialog", () => {
  it("returns focus to the History card that opened it", async () => {
    localStorage.setItem(
      "lv.history",
      JSON.stringify([{ id: "a", name: "photo.png", type: "image", methods: ["glaze"], input: "/in/photo.png",
        output: "/out/photo-protected.png", thumb: null, metrics: {}, warnings: [], time: "2026-12-27T18:00:00.000Z" }]),
    );
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("tab", { name: "History (1)" }));
    const card = screen.getByRole("button", { name: "Compare photo.png" });
    card.focus();
    fireEvent.click(card);
    fireEvent.keyDown(await screen.findByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(card));
  });
});
