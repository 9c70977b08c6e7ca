import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Toaster } from "sonner";
import type { AddonEntry } from "@/services/types";
import { fakeShell } from "../../test/fake";
import { GpuMethodsCard } from "./GpuMethodsCard";

const windows = { methods: ["glaze"], os: "windows", version: "0.1.0" };
const entry = (patch: Partial<AddonEntry>): AddonEntry => ({
  id: "mist", name: "Mist", installed: false, bundleBytes: 1024 ** 3, wheelBytes: 1024 ** 3, weightBytes: 2 * 1024 ** 3,
  vramGb: 9, license: "GPL-3.0", licenses: [{ name: "GPL-3.0", url: "https://example.org/gpl" }], ...patch,
});

function catalogOf(methods: AddonEntry[]) {
  return { installing: false, methods, published: true, supported: true };
}

function gpu(driver: string, computeCap: string | null = "8.6") {
  return { gpus: [{ computeCap, driver, memoryMb: 8192, name: "RTX 3070" }], supported: true };
}

function mount(os = windows) {
  const onChanged = vi.fn();
  render(
    <>
      <GpuMethodsCard info={os} onChanged={onChanged} />
      <Toaster />
    </>,
  );
  return onChanged;
}

describe("GpuMethodsCard", () => {
  it("shows only the requirement and asks nothing outside Windows", async () => {
    mount({ ...windows, os: "linux" });
    expect(screen.getByText("GPU methods need Windows with an NVIDIA graphics card.")).toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 5));
    expect(fakeShell().calls).toHaveLength(0);
  });

  it.each([
    ["580.00", "8.6", []],
    ["579.99", "8.6", ["Update your NVIDIA driver to version 580 or newer first."]],
    ["581.57", "6.1", ["This graphics card is older than the RTX 20 series and is not supported."]],
  ])("driver %s and compute capability %s", async (driver, cap, lines) => {
    fakeShell().config.gpu = gpu(driver, cap);
    fakeShell().config.catalog = catalogOf([entry({}), entry({ id: "photoguard", name: "PhotoGuard", installed: true, vramGb: 8.5 })]);
    mount();
    await screen.findByText(`RTX 3070 · 8 GB · driver ${driver}`);
    for (const line of lines) expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Install…" }).hasAttribute("disabled")).toBe(lines.length > 0);
    expect(screen.getByRole("button", { name: "Remove" })).toBeEnabled();
    expect(screen.getByText(/^Download 4 GB · needs about 9 GB of GPU memory \(estimate\) · more than this card has · GPL-3.0$/)).toBeInTheDocument();
    expect(screen.getByText("Download 4 GB · needs about 8.5 GB of GPU memory (estimate) · GPL-3.0")).toBeInTheDocument();
  });

  it("installs after consent, shows the steps and reloads", async () => {
    fakeShell().config.gpu = gpu("581.57");
    fakeShell().config.catalog = catalogOf([entry({})]);
    const onChanged = mount();
    fireEvent.click(await screen.findByRole("button", { name: "Install…" }));
    expect(screen.getByText(/^Installing Mist downloads 4 GB from the official sources/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Accept and install" }));
    expect(screen.getByText("Starting · 0%")).toBeInTheDocument();
    await waitFor(() => expect(fakeShell().callsOf("addon_install")).toHaveLength(1));
    act(() => fakeShell().installProgress("verify", 40));
    expect(screen.getByText("verify · 40%")).toBeInTheDocument();
    act(() => fakeShell().installProgress("weights", 70));
    expect(screen.getByRole("progressbar", { name: "Installing Mist" })).toBeInTheDocument();
    expect(screen.getByText("Downloading the model weights · 70%")).toBeInTheDocument();
    fakeShell().config.catalog = catalogOf([entry({ installed: true })]);
    act(() => fakeShell().finishInstall());
    await screen.findByText("Mist is installed.");
    await screen.findByText("Installed");
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(fakeShell().callsOf("addon_catalog")).toHaveLength(2);
  });

  it("reports a failed removal with the backend's text", async () => {
    fakeShell().config.gpu = { gpus: [], supported: true };
    fakeShell().config.catalog = catalogOf([entry({ installed: true })]);
    fakeShell().config.removeError = "Finish or cancel the running jobs first.";
    const onChanged = mount();
    expect(await screen.findByText(/^No NVIDIA graphics card found\. GPU methods need Windows/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("Finish or cancel the running jobs first.");
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove" })).toBeEnabled());
  });

  it("shows a failed load as its text alone", async () => {
    fakeShell().config.gpuError = "nvidia-smi: Access is denied. (os error 5)";
    fakeShell().config.catalog = catalogOf([entry({})]);
    mount();
    const text = await screen.findByText("nvidia-smi: Access is denied. (os error 5)");
    expect(text).toHaveClass("text-destructive");
    expect(screen.queryByRole("button", { name: "Install…" })).toBeNull();
    expect(screen.queryByLabelText("Loading")).toBeNull();
  });
});
