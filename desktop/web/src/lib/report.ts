import { toast } from "sonner";
import { errorText } from "@/services/format";

/** Lets a call run on its own, showing its error text as a toast if it fails. */
export function report(call: Promise<unknown>): void {
  call.catch((err) => toast.error(errorText(err)));
}
